// The C interface inside one process: the bus made by ZarnInit runs the C
// callbacks on this thread while it dispatches window messages, and a raw
// socket speaking the line protocol stands for the peer so that every line
// the interface sends is seen as bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bus/Zarn.h"
#include "bus/watcher_sockets.h"
#include "capi/ZarnC.h"
#include "platform/window.h"
#include "support/library_symbols.h"
#include "support/message_queue.h"
#include "support/raw_peer.h"
#include "support/trace_capture.h"

namespace {

using zarn_test::TraceCapture;

const std::string kStx = "\x02";
const std::string kEtx = "\x03";

// The process's one C bus, made on the main thread by the first test that
// needs it.
Zarn* TheBus() {
  static Zarn* bus = [] {
    Zarn* b = ZarnInit("CTest", "pong ready");
    ZarnStart(watcher_test::LoopbackDomain(watcher_test::FreeUdpPort()).c_str());
    return b;
  }();
  return bus;
}

// Pump: dispatches this thread's window messages until pred holds or the
// time-out passes.
bool Pump(const std::function<bool()>& pred, int timeoutMs = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    ZarnDispatchPendingMessages(nullptr);
    if (pred()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    zarn_test::MessagesWaiting(static_cast<int>(left));
  }
}

// RawPeer: a peer written by hand, named "RawTest<n>" (unique, so that the
// bus's peer for it is found by name). It connects to the C bus and
// introduces itself with the patterns 0 ^pong (.*)$, 1 ^alpha (.*)$ and
// 2 ^beta (.*)$; Join returns once the bus's ready message came back
// through pattern 0, so the bus holds all three. On destruction it waits
// until the bus has closed its side, so that no test sees another's peer.
class RawPeer {
 public:
  RawPeer() {
    static int count = 0;
    m_name = "RawTest" + std::to_string(++count);
  }
  ~RawPeer() {
    m_peer.Close();
    if (m_joined) {
      EXPECT_TRUE(zarn_test::WaitUntil(
          [&] { return TheBus()->GetApplication(m_name.c_str()) == nullptr; }));
    }
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  const std::string& Name() const { return m_name; }
  bool Join(Zarn* bus) {
    if (!m_peer.Connect(bus->GetApplicationPort())) return false;
    m_joined = true;
    Send("6 " + std::to_string(m_peer.LocalPort()) + kStx + m_name + "\n" + "1 0" + kStx +
         "^pong (.*)$\n" + "1 1" + kStx + "^alpha (.*)$\n" + "1 2" + kStx + "^beta (.*)$\n" +
         "5 0" + kStx + "\n");
    // The bus's introduction first, then its ready message.
    for (;;) {
      std::string line = Line();
      if (line.empty()) return false;
      if (line == "2 0" + kStx + "ready" + kEtx + "\n") return true;
    }
  }
  void Send(const std::string& bytes) { ASSERT_TRUE(m_peer.Send(bytes)); }
  std::string Line(int timeoutMs = 5000) {
    return m_peer.ReadLine(std::chrono::milliseconds(timeoutMs));
  }

 private:
  zarn_test::RawPeer m_peer;
  std::string m_name;
  bool m_joined = false;
};

// What a C message callback saw.
struct Received {
  int calls = 0;
  std::thread::id thread;
  std::vector<std::string> args;
  ZarnApplication* peer = nullptr;
  std::string name, host;
};

void RecordMessage(ZarnApplication* peer, void* user, int argc, const char** argv) {
  auto* r = static_cast<Received*>(user);
  ++r->calls;
  r->thread = std::this_thread::get_id();
  r->args.assign(argv, argv + argc);
  r->peer = peer;
  r->name = ZarnGetApplicationName(peer);
  r->host = ZarnGetApplicationHost(peer);
}

// Connect and Join, then the bus's peer for it (through the class
// interface, which the tests may use to reach the peer).
ZarnApplication* JoinedPeer(RawPeer& raw) {
  Zarn* bus = TheBus();
  if (!raw.Join(bus)) return nullptr;
  return bus->GetApplication(raw.Name().c_str());
}

// ---------------------------------------------------------------------------

TEST(CInterface, ASecondInitKeepsTheFirstBus) {
  Zarn* bus = TheBus();
  ASSERT_NE(bus, nullptr);
  TraceCapture capture;
  EXPECT_EQ(ZarnInit("Another", "another ready"), bus);
  EXPECT_TRUE(capture.Has("ZarnInit: the bus exists already, keeping it\n"));
}

TEST(CInterface, MessageCallbacksRunOnTheInitThreadWhileItDispatches) {
  RawPeer raw;
  ASSERT_NE(JoinedPeer(raw), nullptr);
  Received got;
  int id = ZarnBindMsg(RecordMessage, &got, "^%s (.*) (.*)$", "hello");
  ASSERT_GE(id, 0);
  // Bound after the peer joined: it is sent at once, expanded.
  EXPECT_EQ(raw.Line(), "1 " + std::to_string(id) + kStx + "^hello (.*) (.*)$\n");

  raw.Send("2 " + std::to_string(id) + kStx + "big" + kEtx + "world" + kEtx + "\n");
  ASSERT_TRUE(Pump([&] { return got.calls == 1; }));
  EXPECT_EQ(got.thread, std::this_thread::get_id());
  EXPECT_EQ(got.args, (std::vector<std::string>{"big", "world"}));
  EXPECT_EQ(got.name, raw.Name());
  EXPECT_EQ(got.host, "127.0.0.1");
  ZarnUnbindMsg(id);
  EXPECT_EQ(raw.Line(), "4 " + std::to_string(id) + kStx + "\n");
}

TEST(CInterface, SendMsgPublishesTheExpandedTextWithoutASecondExpansion) {
  RawPeer raw;
  ASSERT_NE(JoinedPeer(raw), nullptr);
  struct Case {
    std::function<int()> send;
    std::string capture;
  } cases[] = {
      {[] { return ZarnSendMsg("pong %s", "100% %s %n %d"); }, "100% %s %n %d"},
      {[] { return ZarnSendMsg("pong %d%%", 50); }, "50%"},
      {[] { return ZarnSendMsg("pong %%%%"); }, "%%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.send(), 1) << c.capture;
    EXPECT_EQ(raw.Line(), "2 0" + kStx + c.capture + kEtx + "\n");
  }
  EXPECT_EQ(ZarnSendMsg("nobody listens to this"), 0);
}

TEST(CInterface, ExpandedTextsMustFitTheFormattingBuffer) {
  RawPeer raw;
  ZarnApplication* peer = JoinedPeer(raw);
  ASSERT_NE(peer, nullptr);
  TraceCapture capture;
  const std::string fits(2047 - 5, 'f'), overflows(2048 - 5, 'o');

  // The largest text that fits goes out whole.
  EXPECT_EQ(ZarnSendMsg("pong %s", fits.c_str()), 1);
  EXPECT_EQ(raw.Line(), "2 0" + kStx + fits + kEtx + "\n");

  // One more character: refused, with a trace line, and nothing is sent.
  EXPECT_EQ(ZarnSendMsg("pong %s", overflows.c_str()), 0);
  EXPECT_TRUE(capture.Has(
      "ZarnSendMsg: expanded text of 2048 characters does not fit in 2048 bytes, refused\n"));
  EXPECT_EQ(ZarnBindMsg(RecordMessage, nullptr, "pong %s", overflows.c_str()), -1);
  EXPECT_TRUE(capture.Contains("ZarnBindMsg: expanded text of 2048 characters"));
  ZarnSendError(peer, 5, "pong %s", overflows.c_str());
  EXPECT_TRUE(capture.Contains("ZarnSendError: expanded text of 2048 characters"));

  // The next line the peer gets is the one sent after them.
  EXPECT_EQ(ZarnSendMsg("pong after"), 1);
  EXPECT_EQ(raw.Line(), "2 0" + kStx + "after" + kEtx + "\n");
}

TEST(CInterface, SendErrorCarriesTheCallersIdAndDieGoesToThatPeerOnly) {
  RawPeer raw, other;
  ZarnApplication* peer = JoinedPeer(raw);
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(other.Join(TheBus()));
  for (int id : {42, 3, 0, -7}) {
    ZarnSendError(peer, id, "failed %s %d%%", "here", id);
    std::string n = std::to_string(id);
    EXPECT_EQ(raw.Line(), "3 " + n + kStx + "failed here " + n + "%\n");
  }
  ZarnSendDieMsg(peer);
  EXPECT_EQ(raw.Line(), "8 0" + kStx + "\n");
  // The other peer got none of it: its next line is a later publication.
  EXPECT_EQ(ZarnSendMsg("pong both"), 2);
  EXPECT_EQ(other.Line(), "2 0" + kStx + "both" + kEtx + "\n");
  EXPECT_EQ(raw.Line(), "2 0" + kStx + "both" + kEtx + "\n");
}

TEST(CInterface, ClassesFilterTheAnchoredPatternsOfPeers) {
  const char* classes[] = {"pong", "alpha"};
  ZarnClasses(2, classes);
  RawPeer raw;
  ASSERT_NE(JoinedPeer(raw), nullptr);
  EXPECT_EQ(ZarnSendMsg("alpha one"), 1);
  EXPECT_EQ(raw.Line(), "2 1" + kStx + "one" + kEtx + "\n");
  EXPECT_EQ(ZarnSendMsg("beta two"), 0);  // ^beta was refused by the filter
  ZarnClasses(0, nullptr);
}

TEST(CInterface, HostTextStaysValidUntilTheSameThreadAsksAgain) {
  RawPeer raw;
  ZarnApplication* peer = JoinedPeer(raw);
  ASSERT_NE(peer, nullptr);
  const char* mine = ZarnGetApplicationHost(peer);
  ASSERT_STREQ(mine, "127.0.0.1");
  std::string theirs;
  std::thread([&] {
    ZarnGetApplicationHost(nullptr);
    theirs = ZarnGetApplicationHost(peer);
  }).join();
  EXPECT_EQ(theirs, "127.0.0.1");
  EXPECT_STREQ(mine, "127.0.0.1");  // another thread's calls left it alone
  EXPECT_STREQ(ZarnGetApplicationHost(nullptr), "");
}

TEST(CInterface, PlaceholdersAnswerNothingAndShareOneFunctionPerPair) {
  RawPeer raw;
  ZarnApplication* peer = JoinedPeer(raw);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(ZarnGetApplication(raw.Name().c_str()), nullptr);  // though it is connected
  EXPECT_EQ(ZarnGetApplicationMessages(raw.Name().c_str()), nullptr);
  EXPECT_STREQ(ZarnGetApplicationList(), "Not yiet implemented");
  ZarnBindDirectMsg(nullptr);
  ZarnSendDirectMsg(peer, 7, "direct");
  EXPECT_EQ(ZarnSendMsg("pong next"), 1);
  EXPECT_EQ(raw.Line(), "2 0" + kStx + "next" + kEtx + "\n");  // no direct message before it

  struct Pair {
    const char* first;
    const char* second;
  } pairs[] = {{"ZarnGetApplication", "ZarnGetApplicationMessages"},
               {"ZarnBindDirectMsg", "ZarnSendDirectMsg"}};
  for (const auto& p : pairs) {
    void* a = zarn_test::ExportedSymbol(p.first);
    void* b = zarn_test::ExportedSymbol(p.second);
    ASSERT_NE(a, nullptr) << p.first;
    EXPECT_EQ(a, b) << p.first << " and " << p.second << " are one function";
  }
}

TEST(CInterface, VersionIsTheProjectsAndExportedFromTheLibrary) {
  // The build's one version, with no bus needed; both interfaces give the
  // same static text, and the C function is found by name in the library.
  EXPECT_STREQ(Zarn::GetVersion(), ZARN_VERSION);
  EXPECT_EQ(ZarnGetVersion(), Zarn::GetVersion());
  void* byName = zarn_test::ExportedSymbol("ZarnGetVersion");
  ASSERT_NE(byName, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char* (*)(void)>(byName)(), ZARN_VERSION);
}

}  // namespace
