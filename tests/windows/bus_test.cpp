// The bus built for Windows, through its public interface: buses of one
// process finding each other over Windows sockets, a synchronous bus
// delivering on its creator's thread through the real hidden window, and a
// raw peer getting the bad-format reply.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bus/Zarn"
#include "platform/socket.h"
#include "support/trace_capture.h"

namespace {

using std::chrono::milliseconds;

// A UDP port that was free a moment ago, for a domain of the test's own.
std::string FreshDomain() {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  closesocket(s);
  return "127.255.255.255:" + std::to_string(ntohs(a.sin_port));
}

// Records what a bus reports, with the thread it reported on.
class Recorder : public ZarnApplicationCallback, public ZarnMessageCallback {
 public:
  void OnApplicationConnected(ZarnApplication*) override { Add("connected", {}); }
  void OnApplicationDisconnected(ZarnApplication*) override { Add("disconnected", {}); }
  void OnMessage(ZarnApplication*, int argc, const char** argv) override {
    std::vector<std::string> args(argv, argv + argc);
    Add("msg", args);
  }
  int Count(const std::string& what) const {
    std::lock_guard<std::mutex> hold(m_lock);
    int n = 0;
    for (const auto& e : m_events) n += e.what == what;
    return n;
  }
  std::vector<std::string> LastArgs() const {
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto it = m_events.rbegin(); it != m_events.rend(); ++it)
      if (it->what == "msg") return it->args;
    return {};
  }
  std::vector<DWORD> Threads() const {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<DWORD> t;
    for (const auto& e : m_events) t.push_back(e.thread);
    return t;
  }

 private:
  struct Event {
    std::string what;
    std::vector<std::string> args;
    DWORD thread;
  };
  void Add(const std::string& what, std::vector<std::string> args) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_events.push_back({what, std::move(args), GetCurrentThreadId()});
  }
  mutable std::mutex m_lock;  // guards m_events
  std::vector<Event> m_events;
};

// Dispatches this thread's window messages until pred holds or 10 s pass.
bool PumpUntil(const std::function<bool()>& pred) {
  DWORD start = GetTickCount();
  while (!pred()) {
    if (GetTickCount() - start > 10000) return pred();
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

TEST(WindowsBus, TwoBusesFindEachOtherAndExchangeCaptures) {
  const std::string domain = FreshDomain();
  Recorder a, b;
  Zarn busA("WinA", "WinA READY", &a, false);
  Zarn busB("WinB", "WinB READY", &b, false);
  ASSERT_NE(busA.GetApplicationPort(), 0u);
  EXPECT_GE(busA.BindMsg("^ping (.*)$", &a), 0);
  const int pong = busB.BindMsg("^pong (.*) (.*)$", &b);
  ASSERT_GE(pong, 0);
  busA.start(domain.c_str());
  busB.start(domain.c_str());
  ASSERT_TRUE(zarn_test::WaitUntil(
      [&] { return a.Count("connected") == 1 && b.Count("connected") == 1; }, milliseconds(10000)));

  EXPECT_EQ(busA.SendMsg("pong %s %d", "left", 7), 1);
  ASSERT_TRUE(zarn_test::WaitUntil([&] { return b.Count("msg") == 1; }));
  EXPECT_EQ(b.LastArgs(), (std::vector<std::string>{"left", "7"}));
  EXPECT_EQ(busB.SendMsg("ping with\x02stx"), 1);
  ASSERT_TRUE(zarn_test::WaitUntil([&] { return a.Count("msg") == 1; }));
  EXPECT_EQ(a.LastArgs(), (std::vector<std::string>{"with\x02stx"}));
  EXPECT_EQ(busA.SendMsg("nothing binds this"), 0);

  // Once B's removal has reached A, A sends B nothing more.
  busB.UnbindMsg(pong);
  EXPECT_TRUE(zarn_test::WaitUntil([&] { return busA.SendMsg("pong x y") == 0; }));

  // Stopping one bus disconnects it from the other, promptly.
  auto start = std::chrono::steady_clock::now();
  busB.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(zarn_test::WaitUntil([&] { return a.Count("disconnected") == 1; }));
}

TEST(WindowsBus, SynchronousBusDeliversOnItsCreatorsThreadFromTheMessageLoop) {
  const std::string domain = FreshDomain();
  Recorder sync, other;
  Zarn busS("WinSync", "", &sync, true);
  Zarn busO("WinOther", "", &other, false);
  busS.BindMsg("^to sync (.*)$", &sync);
  busS.start(domain.c_str());
  busO.start(domain.c_str());
  ASSERT_TRUE(
      zarn_test::WaitUntil([&] { return other.Count("connected") == 1; }, milliseconds(10000)));
  ASSERT_TRUE(zarn_test::WaitUntil([&] { return busO.SendMsg("to sync one") == 1; }));
  busO.SendMsg("to sync two");
  // Nothing runs while this thread does not dispatch messages.
  Sleep(200);
  EXPECT_EQ(sync.Count("connected"), 0);
  EXPECT_EQ(sync.Count("msg"), 0);
  ASSERT_TRUE(PumpUntil([&] { return sync.Count("msg") == 2; }));
  EXPECT_EQ(sync.Count("connected"), 1);
  EXPECT_EQ(sync.LastArgs(), (std::vector<std::string>{"two"}));
  for (DWORD t : sync.Threads()) EXPECT_EQ(t, GetCurrentThreadId());
  // The hidden window is the system's own, of the library's class.
  EXPECT_NE(FindWindowA("ZarnSynchroClass", "Zarn Synchro Notification Sink"), nullptr);
}

// Reads from s until the peer closes or 5 s pass.
std::string ReadUntilClosed(SOCKET s) {
  std::string got;
  for (int i = 0; i < 500; ++i) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tenth = {0, 10000};
    if (select(0, &set, nullptr, nullptr, &tenth) <= 0) continue;
    char buffer[1024];
    int n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) return got;
    got.append(buffer, n);
  }
  return got + "(still open)";
}

TEST(WindowsBus, RawPeerWithABadLineGetsTheErrorAndIsClosed) {
  Recorder r;
  Zarn bus("WinRaw", "", &r, false);
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<unsigned short>(bus.GetApplicationPort()));
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const char line[] = "5 0\n";  // no STX
  ASSERT_EQ(send(s, line, sizeof line - 1, 0), static_cast<int>(sizeof line - 1));
  const std::string got = ReadUntilClosed(s);
  closesocket(s);
  // The bus's own introduction comes first; the reply ends the stream.
  const std::string reply =
      "3 3\x02"
      "bad format request expected 'type id ...'\n";
  ASSERT_GE(got.size(), reply.size()) << got;
  EXPECT_EQ(got.substr(got.size() - reply.size()), reply) << got;
  EXPECT_EQ(got.rfind("6 " + std::to_string(bus.GetApplicationPort()) + "\x02WinRaw\n", 0), 0u)
      << got;
}

}  // namespace
