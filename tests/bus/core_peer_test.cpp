// A bus against a raw test peer: a plain TCP socket in the test that speaks
// the line protocol byte for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "bus/core_support.h"
#include "support/child_process.h"
#include "support/descriptor_limit.h"
#include "support/environment.h"

using namespace zarn_test;
using std::chrono::milliseconds;

namespace {

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus.reset(new Zarn("busB", "busB ready", &apps, false));
    ASSERT_NE(bus->GetApplicationPort(), 0u);
    bus->BindDirectMsg(&direct);
  }
  void TearDown() override { bus.reset(); }

  // Connects raw and reads the bus's introduction, checking it whole.
  void Open(RawPeer& raw, const std::vector<std::pair<int, std::string>>& patterns = {}) {
    ASSERT_TRUE(raw.Connect(bus->GetApplicationPort()));
    std::string expected = Introduction(bus->GetApplicationPort(), "busB", patterns);
    ASSERT_EQ(raw.ReadBytes(expected.size()), expected);
  }
  // Introduces raw and waits until the bus reports it connected.
  void Join(RawPeer& raw, const std::string& name, int port,
            const std::vector<std::string>& patterns = {}) {
    size_t before = apps.Connected();
    ASSERT_TRUE(raw.Introduce(name, port, patterns));
    ASSERT_TRUE(WaitUntil([&] { return apps.Connected() > before; }));
  }
  // Opens two connections to one raw peer and reads the bus's
  // introduction on both: out, opened by the bus as discovery would, and
  // in, opened by the peer.
  void OpenBoth(RawPeer& out, RawPeer& in,
                const std::vector<std::pair<int, std::string>>& patterns = {}) {
    LoopbackListener listener;
    ASSERT_TRUE(listener.Ok());
    ZarnApplication* outgoing = new ZarnApplication(bus.get());
    unsigned listenPort = listener.Port();
    outgoing->Create("127.0.0.1", listenPort);
    bus->AddApplication(outgoing);
    ASSERT_TRUE(out.Accept(listener));
    const std::string intro = Introduction(bus->GetApplicationPort(), "busB", patterns);
    ASSERT_EQ(out.ReadBytes(intro.size()), intro);
    Open(in, patterns);
  }
  // Raw -> bus barrier: every line raw sent before has been handled.
  void SyncFromRaw(RawPeer& raw) {
    size_t before = direct.Count();
    ASSERT_TRUE(raw.Send("7 999" STX "sync\n"));
    ASSERT_TRUE(WaitUntil([&] { return direct.Count() > before; }));
  }
  // Both ways: every line raw sent before has been handled, then reads the
  // lines the bus sent up to its marker; returns what came before it.
  std::vector<std::string> SyncToRaw(RawPeer& raw, ZarnApplication* peer) {
    SyncFromRaw(raw);
    bus->SendDirectMsg(peer, 998, "sync");
    std::vector<std::string> before;
    for (;;) {
      std::string line = raw.ReadLine();
      if (line.empty() || line == "7 998" STX "sync\n") break;
      before.push_back(line);
    }
    return before;
  }

  TraceCapture trace;
  RecordingApplications apps;
  RecordingMessages msgs;
  RecordingDirect direct;
  std::unique_ptr<Zarn> bus;
};

TEST_F(PeerTest, ServerTracesItsPortAndEachConnection) {
  EXPECT_TRUE(trace.Has(" TCP 0.0.0.0:" + std::to_string(bus->GetApplicationPort()) + "\n"));
  RawPeer raw;
  Open(raw);
  EXPECT_TRUE(trace.Has("Connexion de 127.0.0.1:" + std::to_string(raw.LocalPort()) + "\n"));
}

TEST(PeerIntroduction, OpeningSequenceByteForByte) {
  struct Case {
    const char* what;
    std::vector<const char*> bind;  // patterns bound in order
    std::vector<int> unbind;        // numbers unbound afterwards
    std::vector<std::pair<int, std::string>> expected;
  };
  const Case cases[] = {
      {"no bindings", {}, {}, {}},
      {"bindings in number order",
       {"^status (.*) (.*)", "b"},
       {},
       {{0, "^status (.*) (.*)"}, {1, "b"}}},
      {"removed and empty bindings left out, numbers kept",
       {"a", "b", "", "d"},
       {1},
       {{0, "a"}, {3, "d"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Zarn bus("Monitor", "", nullptr, false);
    for (const char* p : c.bind) bus.BindMsg(p, nullptr);
    for (int id : c.unbind) bus.UnbindMsg(id);
    RawPeer raw;
    ASSERT_TRUE(raw.Connect(bus.GetApplicationPort()));
    std::string expected = Introduction(bus.GetApplicationPort(), "Monitor", c.expected);
    EXPECT_EQ(raw.ReadBytes(expected.size()), expected);
    EXPECT_TRUE(raw.Quiet());
  }
}

TEST_F(PeerTest, ReadyMessageGoesOnlyThroughMatchingPatterns) {
  RawPeer raw;
  Open(raw);
  Join(raw, "raw", 4000, {"^busB (.*)", "nomatch", "ready", "^(b)(u)(s)"});
  ZarnApplication* peer = apps.LastPeer();
  ASSERT_NE(peer, nullptr);
  EXPECT_STREQ(peer->GetName(), "raw");
  std::vector<std::string> lines = SyncToRaw(raw, peer);
  EXPECT_EQ(lines, (std::vector<std::string>{"2 0" STX "ready" ETX "\n", "2 2" STX "\n",
                                             "2 3" STX "b" ETX "u" ETX "s" ETX "\n"}));
}

TEST_F(PeerTest, NoReadyMessageForPeerWithoutPatterns) {
  RawPeer raw;
  Open(raw);
  Join(raw, "raw", 4000);
  EXPECT_TRUE(SyncToRaw(raw, apps.LastPeer()).empty());
}

TEST_F(PeerTest, SecondConnectionToSameApplicationIsRefused) {
  struct Case {
    int firstPort, secondPort;
    bool refused;
  };
  const Case cases[] = {{5555, 5555, true}, {5555, 5556, false}, {0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.firstPort) + " then " + std::to_string(c.secondPort));
    trace.Clear();
    const size_t base = apps.Connected();
    RawPeer first, second;
    Open(first);
    Join(first, "twin", c.firstPort);
    Open(second);
    ASSERT_TRUE(second.Introduce("twin", c.secondPort, {}));
    if (c.refused) {
      EXPECT_EQ(second.ReadLine(), "3 3" STX "already connected\n");
      EXPECT_TRUE(second.WaitClosed());
      EXPECT_TRUE(trace.Has("Quitting already connected  twin\n"));
      EXPECT_TRUE(trace.Has(
          "ZarnApplication::SameApplication 127.0.0.1:" + std::to_string(first.LocalPort()) +
          " 127.0.0.1:" + std::to_string(second.LocalPort()) + "\n"));
    } else {
      ASSERT_TRUE(WaitUntil([&] { return apps.Connected() >= base + 2; }));
      EXPECT_TRUE(second.Quiet());
      EXPECT_FALSE(trace.Contains("Quitting already connected"));
    }
    // The first connection is never disturbed.
    SyncFromRaw(first);
    first.Close();
    second.Close();
    ASSERT_TRUE(WaitUntil([&] { return apps.Disconnected() == apps.Connected(); }));
  }
}

// Two connections to one peer opened in opposite directions (one by the
// bus, one by the peer) are settled alike on both sides: the one opened by
// the side whose (address, listening port) is lower stays, whichever is
// identified first; the peer is reported connected once, and not
// disconnected while the kept connection lasts. Nothing is lost or
// overtaken at the switch: the bus publishes through the kept one at once
// (with the patterns of the one given up, when the kept one has sent none
// yet), the one given up still delivers what the peer sent on it until the
// peer lets go of it (its own "already connected", its close, or the
// bus's bound), and the kept one delivers nothing before that.
TEST_F(PeerTest, CrossingConnectionsKeepTheOneOpenedByTheLowerSideAndLoseNothing) {
  enum class LetGo { Error, Close, Nothing };
  struct Case {
    const char* name;
    int announcedPort;   // 1: the raw peer is the lower side; 65535: the bus is
    bool outgoingFirst;  // the bus's own connection is identified first
    LetGo letGo;         // how the peer ends the connection given up
  };
  const Case cases[] = {
      {"peer lower, bus's connection first, peer answers", 1, true, LetGo::Error},
      {"peer lower, peer's connection first, peer closes", 1, false, LetGo::Close},
      {"bus lower, bus's connection first, peer silent", 65535, true, LetGo::Nothing},
      {"bus lower, peer's connection first, peer answers", 65535, false, LetGo::Error}};
  ASSERT_EQ(bus->BindMsg("^(.*) seq$", &msgs), 0);
  const std::vector<std::pair<int, std::string>> busPatterns = {{0, "^(.*) seq$"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(bus->GetApplicationPort(), 65535u);
    trace.Clear();
    const size_t connectedBefore = apps.Connected(), disconnectedBefore = apps.Disconnected();
    const size_t msgsBefore = msgs.Count();
    RawPeer out, in;
    ASSERT_NO_FATAL_FAILURE(OpenBoth(out, in, busPatterns));

    const bool keepOutgoing = c.announcedPort > static_cast<int>(bus->GetApplicationPort());
    RawPeer& first = c.outgoingFirst ? out : in;
    RawPeer& second = c.outgoingFirst ? in : out;
    RawPeer& kept = keepOutgoing ? out : in;
    RawPeer& refused = keepOutgoing ? in : out;
    const std::vector<std::string> patterns = {"^(.*) ready$"};
    Join(first, "cross", c.announcedPort, patterns);
    ZarnApplication* reported = apps.LastPeer();  // the first connection
    // The second connection announces itself only: its patterns come later.
    ASSERT_TRUE(second.Send("6 " + std::to_string(c.announcedPort) + STX "cross\n"));

    // The refused connection gets the error (after the ready message, when
    // it had completed its exchange).
    std::vector<std::string> lines;
    for (std::string l = refused.ReadLine(); !l.empty(); l = refused.ReadLine()) {
      lines.push_back(l);
      if (l == "3 3" STX "already connected\n") break;
    }
    std::vector<std::string> expected = {"3 3" STX "already connected\n"};
    if (&refused == &first) expected.insert(expected.begin(), "2 0" STX "busB" ETX "\n");
    ASSERT_EQ(lines, expected);
    EXPECT_TRUE(trace.Has("Quitting already connected  cross\n"));
    if (&kept == &first) {
      EXPECT_EQ(kept.ReadLine(), "2 0" STX "busB" ETX "\n");
    }

    // From the switch on the bus publishes through the kept connection
    // alone, with the peer's patterns, also when it has sent none there.
    EXPECT_EQ(bus->SendMsg("again ready"), 1);
    EXPECT_EQ(kept.ReadLine(), "2 0" STX "again" ETX "\n");
    // So do direct messages to the peer the application was told of.
    bus->SendDirectMsg(reported, 5, "after");
    EXPECT_EQ(kept.ReadLine(), "7 5" STX "after\n");

    // The peer's messages: the suffix reaches the bus on the kept
    // connection before the prefix on the one given up; the application
    // still gets the prefix first.
    ASSERT_TRUE(kept.Send("2 0" STX "3" ETX "\n2 0" STX "4" ETX "\n"));
    ASSERT_TRUE(refused.Send("2 0" STX "1" ETX "\n2 0" STX "2" ETX "\n"));
    if (c.letGo == LetGo::Error) {
      ASSERT_TRUE(refused.Send("3 3" STX "already connected\n"));
    } else if (c.letGo == LetGo::Close) {
      refused.Close();
    }
    ASSERT_TRUE(msgs.WaitCount(msgsBefore + 4));
    std::vector<std::string> got;
    for (const auto& call : msgs.Calls()) got.push_back(call.args.empty() ? "" : call.args[0]);
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(msgsBefore));
    EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3", "4"}));
    // Then the bus closes it, and nothing more went out on it.
    if (c.letGo != LetGo::Close) {
      EXPECT_TRUE(refused.WaitClosed());
      EXPECT_EQ(refused.ReadLine(milliseconds(0)), "");
    }

    // The rest of the second introduction: the ready message went once,
    // on the first connection, so a kept one that took over sends none.
    if (&kept == &second) {
      ASSERT_TRUE(second.Send("1 0" STX + patterns[0] + "\n5 0" STX "\n"));
    }
    EXPECT_EQ(SyncToRaw(kept, reported), std::vector<std::string>{});
    EXPECT_EQ(apps.Connected(), connectedBefore + 1);
    EXPECT_EQ(apps.Disconnected(), disconnectedBefore);
    kept.Close();
    EXPECT_TRUE(WaitUntil([&] { return apps.Disconnected() == disconnectedBefore + 1; }));
    EXPECT_EQ(apps.Connected(), connectedBefore + 1);
  }
}

// Messages and die requests in the one order the bus delivers them.
class DeliveryOrder : public ZarnMessageCallback, public ZarnDieCallback {
 public:
  void OnMessage(ZarnApplication*, int argc, const char** argv) override {
    Add(std::string("msg ") + (argc > 0 ? argv[0] : ""));
  }
  bool OnDie(ZarnApplication*, int id, const char* text) override {
    Add("die " + std::to_string(id) + " " + text);
    return false;
  }
  std::vector<std::string> Seen() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_seen;
  }

 private:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_seen.push_back(what);
  }
  mutable std::mutex m_lock;  // guards m_seen
  std::vector<std::string> m_seen;
};

// A die request the peer sent on the connection given up, before it knew
// of the switch, is as binding as one on the connection kept: each goes to
// the die callback once, in the peer's order with its messages, the one
// given up first.
TEST_F(PeerTest, DieRequestsAtACrossingReachTheDieCallbackOnceInThePeersOrder) {
  struct Case {
    const char* name;
    int announcedPort;   // 1: the raw peer is the lower side; 65535: the bus is
    bool outgoingFirst;  // the bus's own connection is identified first
  };
  const Case cases[] = {{"peer lower, bus's connection first", 1, true},
                        {"peer lower, peer's connection first", 1, false},
                        {"bus lower, bus's connection first", 65535, true},
                        {"bus lower, peer's connection first", 65535, false}};
  DeliveryOrder order;
  ASSERT_EQ(bus->BindMsg("^(.*) seq$", &order), 0);
  bus->BindDieMsg(&order);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(bus->GetApplicationPort(), 65535u);
    const size_t before = order.Seen().size();
    RawPeer out, in;
    ASSERT_NO_FATAL_FAILURE(OpenBoth(out, in, {{0, "^(.*) seq$"}}));
    const bool keepOutgoing = c.announcedPort > static_cast<int>(bus->GetApplicationPort());
    RawPeer& first = c.outgoingFirst ? out : in;
    RawPeer& second = c.outgoingFirst ? in : out;
    RawPeer& kept = keepOutgoing ? out : in;
    RawPeer& refused = keepOutgoing ? in : out;
    Join(first, "cross", c.announcedPort);
    ASSERT_TRUE(second.Introduce("cross", c.announcedPort, {}));
    for (std::string l = refused.ReadLine(); l != "3 3" STX "already connected\n";
         l = refused.ReadLine())
      ASSERT_FALSE(l.empty()) << "the refused connection got no error";

    // The kept connection's lines reach the bus first.
    ASSERT_TRUE(kept.Send("8 2" STX "on kept\n2 0" STX "3" ETX "\n"));
    ASSERT_TRUE(refused.Send("2 0" STX "1" ETX "\n8 1" STX "on given up\n"));
    ASSERT_TRUE(refused.Send("3 3" STX "already connected\n"));
    EXPECT_TRUE(refused.WaitClosed());
    SyncFromRaw(kept);
    std::vector<std::string> seen = order.Seen();
    seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(seen,
              (std::vector<std::string>{"msg 1", "die 1 on given up", "die 2 on kept", "msg 3"}));
    const size_t downs = apps.Disconnected();
    kept.Close();
    ASSERT_TRUE(WaitUntil([&] { return apps.Disconnected() > downs; }));
  }
  bus->BindDieMsg(nullptr);
}

// Publishers running while the bus switches from one crossing connection
// to the other: every message goes out exactly once, in each publisher's
// order, on the one given up before its "already connected" or on the one
// kept, and every publish finds the peer's pattern.
TEST_F(PeerTest, PublishingAcrossTheSwitchLosesAndRepeatsNothing) {
  struct Case {
    const char* name;
    int announcedPort;
    bool outgoingFirst;
  };
  const Case cases[] = {{"peer lower, bus's connection first", 1, true},
                        {"peer lower, peer's connection first", 1, false},
                        {"bus lower, bus's connection first", 65535, true},
                        {"bus lower, peer's connection first", 65535, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer out, in;
    ASSERT_NO_FATAL_FAILURE(OpenBoth(out, in));
    const bool keepOutgoing = c.announcedPort > static_cast<int>(bus->GetApplicationPort());
    RawPeer& first = c.outgoingFirst ? out : in;
    RawPeer& second = c.outgoingFirst ? in : out;
    RawPeer& kept = keepOutgoing ? out : in;
    RawPeer& refused = keepOutgoing ? in : out;
    Join(first, "cross", c.announcedPort, {"^n (.*)$"});

    const int kThreads = 4, kEach = 3000;
    std::atomic<int> published{0};
    std::atomic<int> zeros{0};
    std::vector<std::thread> publishers;
    for (int t = 0; t < kThreads; ++t) {
      publishers.emplace_back([&, t] {
        for (int k = 0; k < kEach; ++k) {
          if (bus->SendMsg("n %d-%d", t, k) != 1) ++zeros;
          ++published;
        }
      });
    }
    ASSERT_TRUE(WaitUntil([&] { return published.load() > kThreads * kEach / 4; }));
    ASSERT_TRUE(second.Introduce("cross", c.announcedPort, {"^n (.*)$"}));
    // Both connections are read side by side while the publishers run.
    std::vector<std::string> onRefused, afterError, onKept;
    std::thread readRefused([&] {
      bool erred = false;
      for (std::string l = refused.ReadLine(); !l.empty(); l = refused.ReadLine()) {
        if (!erred && l == "3 3" STX "already connected\n") {
          erred = true;
          refused.Send("3 3" STX "already connected\n");
          continue;
        }
        (erred ? afterError : onRefused).push_back(l);
      }
    });
    for (auto& p : publishers) p.join();
    EXPECT_EQ(zeros.load(), 0);
    EXPECT_EQ(bus->SendMsg("n end"), 1);
    for (std::string l = kept.ReadLine(); !l.empty(); l = kept.ReadLine()) {
      if (l == "2 0" STX "end" ETX "\n") break;
      onKept.push_back(l);
    }
    readRefused.join();
    EXPECT_TRUE(afterError.empty())
        << afterError.size() << " lines after the error, first " << afterError.front();

    std::vector<int> next(kThreads, 0);
    int bad = 0;
    for (const std::vector<std::string>* part : {&onRefused, &onKept}) {
      for (const std::string& l : *part) {
        int t = -1, k = -1;
        if (std::sscanf(l.c_str(), "2 0" STX "%d-%d" ETX, &t, &k) != 2) continue;  // ready etc.
        if (t < 0 || t >= kThreads || k != next[t]) {
          ++bad;
          continue;
        }
        ++next[t];
      }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
    // Gone before the next case publishes.
    const size_t downs = apps.Disconnected();
    kept.Close();
    ASSERT_TRUE(WaitUntil([&] { return apps.Disconnected() > downs; }));
  }
}

// A duplicate given up before the peer finished its introduction on it
// still brings the peer's EndSubscriptions: the peer is reported connected
// then, once, before any message drained from it; the kept connection
// sends the ready message when its own introduction ends.
TEST_F(PeerTest, DuplicateGivenUpBeforeItsIntroductionEndedReportsThePeerFirst) {
  ASSERT_EQ(bus->BindMsg("^(.*) seq$", &msgs), 0);
  ASSERT_LT(bus->GetApplicationPort(), 65535u);
  RawPeer out, in;
  ASSERT_NO_FATAL_FAILURE(OpenBoth(out, in, {{0, "^(.*) seq$"}}));
  const size_t connectedBefore = apps.Connected(), msgsBefore = msgs.Count();
  // The peer announces port 1, so it is the lower side: the bus keeps in,
  // the peer's, and gives up out, identified first.
  ASSERT_TRUE(out.Send("6 1" STX "early\n1 0" STX "^(.*) ready$\n"));
  SyncFromRaw(out);
  ASSERT_TRUE(in.Send("6 1" STX "early\n"));
  ASSERT_EQ(out.ReadLine(), "3 3" STX "already connected\n");
  EXPECT_EQ(apps.Connected(), connectedBefore);
  ASSERT_TRUE(out.Send("5 0" STX "\n2 0" STX "1" ETX "\n3 3" STX "already connected\n"));
  ASSERT_TRUE(msgs.WaitCount(msgsBefore + 1));
  EXPECT_EQ(apps.Connected(), connectedBefore + 1);
  EXPECT_TRUE(out.WaitClosed());
  ASSERT_TRUE(in.Send("1 0" STX "^(.*) ready$\n5 0" STX "\n"));
  EXPECT_EQ(in.ReadLine(), "2 0" STX "busB" ETX "\n");
  SyncFromRaw(in);
  EXPECT_EQ(apps.Connected(), connectedBefore + 1);
  const size_t downs = apps.Disconnected();
  in.Close();
  EXPECT_TRUE(WaitUntil([&] { return apps.Disconnected() == downs + 1; }));
}

// The peer reported through the kept connection at the end of its
// introduction on the duplicate has the patterns that introduction
// brought, though they came once the duplicate was given up and the kept
// connection has sent none yet: a message published as soon as the
// application is told reaches the peer.
TEST_F(PeerTest, PeerReportedAheadHasThePatternsItsDrainedIntroductionBrought) {
  ASSERT_LT(bus->GetApplicationPort(), 65535u);
  RawPeer out, in;
  ASSERT_NO_FATAL_FAILURE(OpenBoth(out, in));
  const size_t connectedBefore = apps.Connected();
  // The peer is the lower side: the bus keeps in and gives up out, which
  // has announced itself only.
  ASSERT_TRUE(out.Send("6 1" STX "late\n"));
  SyncFromRaw(out);
  ASSERT_TRUE(in.Send("6 1" STX "late\n"));
  ASSERT_EQ(out.ReadLine(), "3 3" STX "already connected\n");
  ASSERT_TRUE(out.Send("1 0" STX "^to late (.*)\n1 1" STX "^dropped\n4 1" STX "\n5 0" STX "\n"));
  ASSERT_TRUE(WaitUntil([&] { return apps.Connected() == connectedBefore + 1; }));
  EXPECT_EQ(bus->SendMsg("to late one"), 1);
  EXPECT_EQ(bus->SendMsg("dropped"), 0);
  EXPECT_EQ(in.ReadLine(), "2 0" STX "one" ETX "\n");
  ASSERT_TRUE(out.Send("3 3" STX "already connected\n"));
  EXPECT_TRUE(out.WaitClosed());
  // The peer's own introduction on in leaves it as it was, reported once.
  ASSERT_TRUE(in.Send("1 0" STX "^to late (.*)\n5 0" STX "\n"));
  SyncFromRaw(in);
  EXPECT_EQ(bus->SendMsg("to late two"), 1);
  EXPECT_EQ(in.ReadLine(), "2 0" STX "two" ETX "\n");
  EXPECT_EQ(apps.Connected(), connectedBefore + 1);
  const size_t downs = apps.Disconnected();
  in.Close();
  EXPECT_TRUE(WaitUntil([&] { return apps.Disconnected() == downs + 1; }));
}

TEST_F(PeerTest, BadFormatIsAnsweredThenClosed) {
  const char* lines[] = {"5 0", "25" STX, "", "abc" STX "x", "7" STX "x", "- 1 2" STX};
  for (const char* bad : lines) {
    SCOPED_TRACE(std::string("line '") + bad + "'");
    trace.Clear();
    RawPeer raw;
    Open(raw);
    // A good line queued behind the bad one in the same send is never handled.
    ASSERT_TRUE(raw.Send(std::string(bad) + "\n7 1" STX "after\n"));
    EXPECT_EQ(raw.ReadLine(), "3 3" STX "bad format request expected 'type id ...'\n");
    EXPECT_TRUE(raw.WaitClosed());
    EXPECT_TRUE(trace.Has(std::string("Quitting bad format  ") + bad + "\n"));
    for (const auto& call : direct.Calls()) EXPECT_NE(call.second, "after");
  }
}

TEST_F(PeerTest, PatternThatDoesNotCompileGetsErrorAndConnectionStays) {
  RawPeer raw;
  Open(raw);
  Join(raw, "raw", 4000);
  ASSERT_TRUE(raw.Send("1 0" STX "(abc\n"));
  std::string reply = raw.ReadLine();
  const std::string prefix = "3 3" STX "Error can't compile regexp '(abc' error ";
  ASSERT_EQ(reply.compare(0, prefix.size(), prefix), 0) << reply;
  ASSERT_GT(reply.size(), prefix.size() + 1) << "the compiler's error text is missing";
  std::string text = reply.substr(4, reply.size() - 5);
  EXPECT_TRUE(WaitUntil([&] { return trace.Has("ZarnApplication " + text + "\n"); }));
  // Nothing was stored under 0, and the connection still works.
  EXPECT_EQ(bus->SendMsg("abc"), 0);
  SyncFromRaw(raw);
}

// The exported check gives, for each pattern, the answer a peer gives to
// its AddRegexp: accepted, or refused with the same compile error text.
TEST_F(PeerTest, CheckPatternAnswersAsAPeerDoes) {
  struct Case {
    const char* pattern;
    const char* error;  // null: compiles
  };
  const Case cases[] = {{"^ping (.*) (\\d+)$", nullptr},
                        {"", nullptr},
                        {"a(b", "unterminated ()"},
                        {"*a", "?+* follows nothing"},
                        {"[z-a]", "invalid [] range"}};
  RawPeer raw;
  Open(raw);
  Join(raw, "checker", 4100);
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string error = "left over";
    const bool ok = Zarn::CheckPattern(c.pattern, &error);
    ASSERT_TRUE(raw.Send("1 " + std::to_string(number++) + STX + c.pattern + "\n"));
    if (c.error == nullptr) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(error, "");
      SyncFromRaw(raw);
      EXPECT_TRUE(raw.Quiet()) << "a peer answered a pattern that compiles";
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(raw.ReadLine(), std::string("3 3" STX "Error can't compile regexp '") + c.pattern +
                                    "' error " + error + "\n");
    }
  }
  // The error text is optional; a null pattern is the empty one.
  EXPECT_FALSE(Zarn::CheckPattern("(", nullptr));
  EXPECT_TRUE(Zarn::CheckPattern(nullptr, nullptr));
}

TEST_F(PeerTest, MsgLinesReachTheBoundCallback) {
  bus->BindMsg("^unused", nullptr);  // 0
  ASSERT_EQ(bus->BindMsg("^x", &msgs), 1);
  bus->BindMsg("^gone", &msgs);  // 2, removed below
  bus->UnbindMsg(2);
  struct Case {
    const char* line;
    std::vector<std::string> args;  // empty and delivered = argc 0
    bool delivered;
  };
  const Case cases[] = {
      {"2 1" STX "on" ETX "ready" ETX, {"on", "ready"}, true},
      {"2 1 extra text" STX "a" ETX, {"a"}, true},
      {"2 1" STX "a" ETX ETX "b" ETX, {"a", "", "b"}, true},
      {"2 1" STX "a" ETX "b", {"a", "b"}, true},
      {"2 1" STX ETX, {""}, true},
      {"2 1" STX, {}, true},
      {"2 1" STX "a" STX "b" ETX, {"a" STX "b"}, true},
      {"2 1" STX "x\r", {"x\r"}, true},
      {"2 2" STX "removed" ETX, {}, false},
      {"2 0" STX "no callback" ETX, {}, false},
      {"2 77" STX "never given" ETX, {}, false},
      {"2 -1" STX "negative" ETX, {}, false},
  };
  RawPeer raw;
  Open(raw, {{0, "^unused"}, {1, "^x"}});
  Join(raw, "raw", 4000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    size_t before = msgs.Count();
    ASSERT_TRUE(raw.Send(std::string(c.line) + "\n"));
    SyncFromRaw(raw);
    auto calls = msgs.Calls();
    if (c.delivered) {
      ASSERT_EQ(calls.size(), before + 1);
      EXPECT_EQ(calls.back().args, c.args);
      EXPECT_EQ(calls.back().peer, "raw");
    } else {
      EXPECT_EQ(calls.size(), before);
    }
  }
}

TEST_F(PeerTest, DirectMessagesReachTheDirectCallback) {
  RawPeer raw;
  Open(raw);
  Join(raw, "raw", 4000);
  ASSERT_TRUE(raw.Send("7 17" STX "reload\n  7 5" STX "a" STX "b\n7 -3" STX "\n"));
  ASSERT_TRUE(WaitUntil([&] { return direct.Count() >= 3; }));
  EXPECT_EQ(direct.Calls(),
            (std::vector<std::pair<int, std::string>>{{17, "reload"}, {5, "a" STX "b"}, {-3, ""}}));
  // And the other way.
  bus->SendDirectMsg(apps.LastPeer(), 42, "hello");
  EXPECT_EQ(raw.ReadLine(), "7 42" STX "hello\n");
}

TEST_F(PeerTest, RemoveRegexpDropsThePattern) {
  RawPeer raw;
  Open(raw);
  Join(raw, "raw", 4000, {"^news (.*)", "^news"});
  ZarnApplication* peer = apps.LastPeer();
  SyncToRaw(raw, peer);  // the ready message matched nothing; drained anyway
  EXPECT_EQ(bus->SendMsg("news %d", 7), 2);
  EXPECT_EQ(raw.ReadLine(), "2 0" STX "7" ETX "\n");
  EXPECT_EQ(raw.ReadLine(), "2 1" STX "\n");
  // Unknown and out-of-table numbers change nothing.
  ASSERT_TRUE(raw.Send("4 9" STX "\n4 -5" STX "\n4 99999999999" STX "\n"));
  SyncFromRaw(raw);
  EXPECT_EQ(bus->SendMsg("news 8"), 2);
  ASSERT_TRUE(raw.Send("4 0" STX "\n"));
  SyncFromRaw(raw);
  EXPECT_EQ(bus->SendMsg("news now"), 1);
  EXPECT_EQ(SyncToRaw(raw, peer),
            (std::vector<std::string>{"2 0" STX "8" ETX "\n", "2 1" STX "\n", "2 1" STX "\n"}));
}

TEST_F(PeerTest, SecondAddRegexpUnderSameNumberReplacesTheFirst) {
  RawPeer raw;
  Open(raw);
  Join(raw, "raw", 4000, {"^first"});
  ASSERT_TRUE(raw.Send("1 0" STX "^second\n1 5" STX "^fifth\n"));
  SyncFromRaw(raw);
  EXPECT_EQ(bus->SendMsg("first"), 0);
  EXPECT_EQ(bus->SendMsg("second"), 1);
  EXPECT_EQ(bus->SendMsg("fifth"), 1);
  EXPECT_EQ(SyncToRaw(raw, apps.LastPeer()),
            (std::vector<std::string>{"2 0" STX "\n", "2 5" STX "\n"}));
}

TEST_F(PeerTest, HostilePatternNumbers) {
  RawPeer raw;
  Open(raw);
  Join(raw, "raw", 4000);
  ZarnApplication* peer = apps.LastPeer();
  // Any number from 0 up is a pattern number; what is bounded is how many
  // patterns a peer stores, not how high it numbers them.
  struct Case {
    const char* id;
    const char* stored;  // the number the Msg carries back, null when refused
  };
  const Case cases[] = {{"-1", nullptr},
                        {"-2147483648", nullptr},
                        {"65537", "65537"},
                        {"2147483647", "2147483647"},
                        {"99999999999", "2147483647"},  // saturates, replaces the one above
                        {"65536", "65536"},
                        {"0", "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(raw.Send(std::string("1 ") + c.id + STX "^hostile" + c.id + "$\n"));
    std::vector<std::string> replies = SyncToRaw(raw, peer);
    if (c.stored == nullptr) {
      ASSERT_EQ(replies.size(), 1u);
      EXPECT_EQ(replies[0],
                std::string("3 3" STX "Error regexp id ") + c.id + " out of range 0..2147483647\n");
      EXPECT_EQ(bus->SendMsg("hostile%s", c.id), 0);
    } else {
      EXPECT_TRUE(replies.empty());
      EXPECT_EQ(bus->SendMsg("hostile%s", c.id), 1);
      EXPECT_EQ(raw.ReadLine(), std::string("2 ") + c.stored + STX "\n");
    }
  }
  SyncFromRaw(raw);  // the connection survived all of it
}

TEST_F(PeerTest, UnknownTypesAreTracedAndIgnored) {
  RawPeer raw;
  Open(raw);
  Join(raw, "raw", 4000);
  ASSERT_TRUE(raw.Send("9 0" STX "\n-1 0" STX "x\n3 3" STX "some error\n"));
  SyncFromRaw(raw);
  EXPECT_TRUE(trace.Has("Receive unhandled message 9 0" STX "\n"));
  EXPECT_TRUE(trace.Has("Receive unhandled message -1 0" STX "x\n"));
  // An Error line is never answered.
  EXPECT_TRUE(SyncToRaw(raw, apps.LastPeer()).empty());
}

TEST_F(PeerTest, ClassFilterDecidesWhichPatternsAreStored) {
  const char* classes[] = {"traffic", "radar"};
  bus->Classes(2, classes);
  RawPeer raw;
  Open(raw);
  Join(raw, "raw", 4000, {"^traffic update (.*)", "^radar", "^weather (.*)", "weather"});
  SyncToRaw(raw, apps.LastPeer());
  struct Case {
    const char* message;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"traffic update jam", {"2 0" STX "jam" ETX "\n"}},
      {"radar", {"2 1" STX "\n"}},
      {"weather sunny", {"2 3" STX "\n"}},  // the anchored one was refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(bus->SendMsg("%s", c.message), static_cast<int>(c.lines.size()));
    EXPECT_EQ(SyncToRaw(raw, apps.LastPeer()), c.lines);
  }
}

TEST(ClassFilter, CheckRegexpTable) {
  Zarn bus("filter", "", nullptr, false);
  const char* two[] = {"traffic", "radar"};
  const char* empty[] = {""};
  struct Case {
    int count;
    const char** list;
    const char* pattern;
    bool accepted;
  };
  const Case cases[] = {
      {0, nullptr, "^weather (.*)", true},
      {2, two, "^traffic update (.*)", true},
      {2, two, "^radar", true},
      {2, two, "^weather (.*)", false},
      {2, two, "weather", true},
      {2, two, "^Radar", false},
      {1, two, "^radar", false},
      {1, empty, "^anything", true},
      {-1, two, "^traffic", false},
      {-1, two, "traffic", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " with " + std::to_string(c.count));
    bus.Classes(c.count, c.list);
    EXPECT_EQ(bus.CheckRegexp(c.pattern), c.accepted);
  }
}

TEST_F(PeerTest, PeerClosingReportsDisconnectionAndKeepsItsName) {
  RawPeer raw;
  Open(raw);
  Join(raw, "leaver", 4000, {"(.*)"});
  ZarnApplication* peer = apps.LastPeer();
  unsigned local = raw.LocalPort();
  raw.Close();
  ASSERT_TRUE(WaitUntil([&] { return apps.Disconnected() == 1; }));
  EXPECT_EQ(apps.DisconnectedNames(), std::vector<std::string>{"leaver"});
  EXPECT_TRUE(trace.WaitFor("Deconnexion de 127.0.0.1:" + std::to_string(local) + "\n"));
  EXPECT_STREQ(peer->GetName(), "leaver");
  EXPECT_EQ(bus->SendMsg("anything"), 0);
}

TEST_F(PeerTest, QuitIsHandledLikeAClose) {
  RawPeer raw;
  Open(raw);
  Join(raw, "quitter", 4000);
  ASSERT_TRUE(raw.Send("0 0" STX "\n"));
  EXPECT_TRUE(raw.WaitClosed());
  ASSERT_TRUE(WaitUntil([&] { return apps.Disconnected() == 1; }));
}

TEST_F(PeerTest, NoDisconnectionReportForPeerThatNeverFinishedItsIntroduction) {
  RawPeer raw;
  Open(raw);
  ASSERT_TRUE(raw.Send("6 4000" STX "halfway\n"));
  SyncFromRaw(raw);
  raw.Close();
  EXPECT_TRUE(trace.WaitFor("Deconnexion de"));
  EXPECT_EQ(apps.Connected(), 0u);
  EXPECT_EQ(apps.Disconnected(), 0u);
}

class RefusingDie : public ZarnDieCallback {
 public:
  bool OnDie(ZarnApplication* peer, int id, const char* text) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back(std::string(peer->GetName()) + "/" + std::to_string(id) + "/" + text);
    return false;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls;
  }

 private:
  std::mutex m_lock;  // guards m_calls
  std::vector<std::string> m_calls;
};

TEST_F(PeerTest, DieRefusedByTheDieCallbackKeepsTheProcess) {
  RefusingDie refuse;
  bus->BindDieMsg(&refuse);
  RawPeer raw;
  Open(raw);
  Join(raw, "killer", 4000);
  ASSERT_TRUE(raw.Send("8 0" STX "\n8 3" STX "why\n"));
  SyncFromRaw(raw);
  EXPECT_EQ(refuse.Calls(), (std::vector<std::string>{"killer/0/", "killer/3/why"}));
  bus->SendDieMsg(apps.LastPeer());
  EXPECT_EQ(raw.ReadLine(), "8 0" STX "\n");
  bus->BindDieMsg(nullptr);
}

class AcceptingDie : public ZarnDieCallback {
 public:
  bool OnDie(ZarnApplication*, int, const char*) override { return true; }
};

// Runs in the child of a death test: a bus that receives Die must end.
void ReceiveDie(bool withCallback) {
  AcceptingDie accept;
  Zarn bus("victim", "", nullptr, false);
  if (withCallback) bus.BindDieMsg(&accept);
  RawPeer raw;
  if (!raw.Connect(bus.GetApplicationPort())) std::_Exit(3);
  raw.Introduce("killer", 4000, {});
  raw.Send("8 0" STX "\n");
  std::this_thread::sleep_for(std::chrono::seconds(10));
  std::_Exit(4);  // the Die did not end the process
}

TEST(PeerDeathTest, DieEndsTheProcessWithStatusMinusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int minusOne = ChildProcess::ExitCodeOf(-1);
  EXPECT_EXIT(ReceiveDie(false), ::testing::ExitedWithCode(minusOne), "");
  EXPECT_EXIT(ReceiveDie(true), ::testing::ExitedWithCode(minusOne), "");
}

TEST_F(PeerTest, GetApplicationFindsOpenPeersByExactName) {
  RawPeer a, b;
  Open(a);
  Join(a, "alpha", 4001);
  Open(b);
  Join(b, "beta", 4002);
  ZarnApplication* alpha = bus->GetApplication("alpha");
  ASSERT_NE(alpha, nullptr);
  EXPECT_STREQ(alpha->GetName(), "alpha");
  EXPECT_EQ(bus->GetApplication("Alpha"), nullptr);
  EXPECT_EQ(bus->GetApplication("alph"), nullptr);
  a.Close();
  ASSERT_TRUE(WaitUntil([&] { return apps.Disconnected() == 1; }));
  EXPECT_EQ(bus->GetApplication("alpha"), nullptr);
  // A new connection sweeps closed peers, but not one handed out by
  // GetApplication: it stays readable until stop.
  RawPeer c;
  Open(c);
  Join(c, "gamma", 4003);
  EXPECT_STREQ(alpha->GetName(), "alpha");
  ZarnApplication* beta = bus->GetApplication("beta");
  ASSERT_NE(beta, nullptr);
  bus->SendDirectMsg(beta, 1, "to beta");
  EXPECT_EQ(b.ReadLine(), "7 1" STX "to beta\n");
  // RemoveApplication closes and releases it.
  bus->RemoveApplication(beta);
  EXPECT_TRUE(b.WaitClosed());
  EXPECT_EQ(bus->GetApplication("beta"), nullptr);
}

TEST_F(PeerTest, GetApplicationReturnsTheFirstInRegistryOrder) {
  RawPeer first, second;
  Open(first);
  Join(first, "same", 4011);
  Open(second);
  Join(second, "same", 4012);
  for (int round = 0; round < 2; ++round) {
    ZarnApplication* found = bus->GetApplication("same");
    ASSERT_NE(found, nullptr);
    bus->SendDirectMsg(found, 7, "to the first");
    EXPECT_EQ(first.ReadLine(), "7 7" STX "to the first\n");
    EXPECT_TRUE(second.Quiet());
  }
}

// Runs in the child of a death test: no descriptor can be opened, so the
// server cannot be made; the bus is still usable and goes away cleanly.
void BusWithoutServer() {
  TraceCapture trace;
  bool ok;
  {
    NoNewDescriptors none;
    Zarn bus("serverless", "", nullptr, false);
    ok = bus.GetApplicationPort() == 0 &&
         trace.Has(" Can't Create server " + std::to_string(WSAEMFILE) + "\n");
    bus.start(nullptr);  // no watcher: nothing to start
    ok = ok && bus.BindMsg("^x", nullptr) == 0 && bus.SendMsg("x") == 0;
    bus.stop();
  }
  std::_Exit(ok ? 0 : 1);
}

TEST(PeerDeathTest, BusWhoseServerCannotBeCreated) {
  if (!NoNewDescriptors::Supported()) GTEST_SKIP() << "no way to deny new descriptors here";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "UBSan's pointer checks open descriptors themselves";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(BusWithoutServer(), ::testing::ExitedWithCode(0), "");
}

TEST(Domain, GetDomainTable) {
  struct Case {
    const char* env;  // null: ZARNBUS unset
    const char* argument;
    const char* expected;
    bool warned;
  };
  const Case cases[] = {
      {nullptr, nullptr, "127.255.255.255:2010", false},
      {"10.0.0.255:3000", nullptr, "10.0.0.255:3000", false},
      {"10.0.0.255:3000", "192.168.1.255:4000", "192.168.1.255:4000", false},
      {"10.0.0.255:3000", "", "10.0.0.255:3000", false},
      {nullptr, "", "127.255.255.255:2010", false},
      {nullptr, ":4100", "127.255.255.255:4100", false},
      {nullptr, "10.0.0.255", "127.255.255.255:2010", true},
      {"no-colon", nullptr, "127.255.255.255:2010", true},
      {nullptr, "a,b:1:2", "a,b:1:2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.argument ? c.argument : "(null)") + " env " +
                 (c.env ? c.env : "unset"));
    if (c.env)
      SetEnvironment("ZARNBUS", c.env);
    else
      UnsetEnvironment("ZARNBUS");
    TraceCapture trace;
    Zarn bus("domain", "", nullptr, false);
    EXPECT_STREQ(bus.GetDomain(c.argument), c.expected);
    EXPECT_EQ(trace.Has(std::string(" Missing ':' in domain list using default domain ") +
                        "127.255.255.255:2010\n"),
              c.warned);
    // A null argument keeps what was settled.
    EXPECT_STREQ(bus.GetDomain(nullptr), c.expected);
  }
  UnsetEnvironment("ZARNBUS");
}

}  // namespace
