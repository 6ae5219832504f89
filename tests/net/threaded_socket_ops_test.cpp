// CThreadedSocket's connect that does not wait, reader deadlines, closes
// bounded for many sockets at once, refusal at accept and reopening.
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "net/ThreadedSocket.h"
#include "net_support.h"

using namespace net_test;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

unsigned ClosedPort() {
  RawListener closed;
  return closed.Port();
}

bool Blocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0; }

// A stream socket whose writer sends `chunk` on every wake-up until a send
// fails, and counts what went out.
class PushSocket : public CThreadedSocket {
 public:
  explicit PushSocket(std::string chunk) : m_chunk(std::move(chunk)) {}
  ~PushSocket() override {
    Close();
    WaitThreadsEnded(kCloseWaitMs);
  }
  using CThreadedSocket::WakeWriter;
  bool WriterStartedForTest() const { return WriterStarted(); }
  void OnConnect(int) override { StartWriter(); }
  void OnWakeup(int) override {
    for (int i = 0; i < m_rounds; ++i) {
      if (Send(m_chunk.data(), static_cast<int>(m_chunk.size())) <= 0) return;
      sent += m_chunk.size();
    }
  }
  void OnClose(int) override { Close(); }
  std::atomic<size_t> sent{0};
  int m_rounds = 1;

 private:
  std::string m_chunk;
};

}  // namespace

TEST(ThreadedSocketConnectAsync, OutcomesReachTheirHooks) {
  zarn_test::TraceCapture trace;
  RawListener live;
  Blackhole hole;
  ASSERT_TRUE(hole.Full());
  struct Case {
    const char* what;
    unsigned port;
    unsigned timeoutMs;
    bool connects;
    int error;  // handed to OnConnectFailed
  } cases[] = {
      {"listening port", live.Port(), 5000, true, 0},
      {"closed port", ClosedPort(), 5000, false, WSAECONNREFUSED},
      {"port that never answers", hole.Port(), 200, false, WSAETIMEDOUT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EventLog log;
    HookSocket s(log, "S");
    ASSERT_EQ(s.Create(0, SOCK_STREAM, "127.0.0.1"), 0);
    ASSERT_EQ(s.ConnectAsync("127.0.0.1", c.port, c.timeoutMs), 0);
    if (c.connects) {
      RawPeer server(live.Accept());
      ASSERT_TRUE(log.WaitFor("S connect"));
      EXPECT_TRUE(zarn_test::WaitUntil([&] { return !s.m_bConnecting; }));
      // Blocking again, and a working connection both ways.
      EXPECT_TRUE(Blocking(s.m_hSocket));
      EXPECT_EQ(s.Send("ping", 4), 4);
      EXPECT_EQ(server.Read(4), "ping");
      ASSERT_TRUE(server.SendAll("pong"));
      EXPECT_TRUE(zarn_test::WaitUntil([&] { return s.Received() == "pong"; }));
      EXPECT_EQ(log.Count("S connect failed"), 0);
    } else {
      ASSERT_TRUE(log.WaitFor("S connect failed"));
      EXPECT_EQ(s.failedWith.load(), c.error);
      EXPECT_TRUE(trace.Has("***************************************Error connect " +
                            std::to_string(c.error) + "\n"));
      // The default hook closed the socket, and the reader ended.
      EXPECT_TRUE(s.WaitClosed(steady_clock::now() + milliseconds(5000)));
      EXPECT_EQ(s.m_hSocket.load(), INVALID_SOCKET);
      EXPECT_EQ(log.Count("S connect"), 0);
    }
  }
}

TEST(ThreadedSocketConnectAsync, ABadHostOrNoSocketFailsAtOnce) {
  EventLog log;
  HookSocket s(log, "S");
  ASSERT_EQ(s.Create(), 0);
  EXPECT_EQ(s.ConnectAsync("no-such-host.invalid", 1, 1000), SOCKET_ERROR);
  EXPECT_EQ(CThreadedSocket::GetLastError(), WSAEINVAL);
  EXPECT_TRUE(s.ThreadsEnded());
  EXPECT_TRUE(Blocking(s.m_hSocket));
  HookSocket none(log, "N");
  EXPECT_EQ(none.ConnectAsync("127.0.0.1", 1, 1000), SOCKET_ERROR);
  EXPECT_TRUE(none.ThreadsEnded());
}

TEST(ThreadedSocketConnectAsync, CloseEndsAPendingAttemptAtOnceWithoutTheFailureHook) {
  Blackhole hole;
  ASSERT_TRUE(hole.Full());
  EventLog log;
  HookSocket s(log, "S");
  ASSERT_EQ(s.Create(0, SOCK_STREAM, "127.0.0.1"), 0);
  ASSERT_EQ(s.ConnectAsync("127.0.0.1", hole.Port(), 60000), 0);
  EXPECT_FALSE(s.ThreadsEnded());
  std::thread closer([&] { s.Close(); });
  closer.join();
  // Well before any connect time-out: the attempt itself ended.
  EXPECT_TRUE(s.WaitClosed(steady_clock::now() + milliseconds(3000)));
  EXPECT_EQ(log.Count("S connect failed"), 0);
  EXPECT_EQ(log.Count("S connect"), 0);
}

TEST(ThreadedSocketConnectAsync, PendingAttemptsDoNotHoldBackOthers) {
  Blackhole hole;
  ASSERT_TRUE(hole.Full());
  RawListener live;
  EventLog log;
  std::vector<std::unique_ptr<HookSocket>> stuck;
  for (int i = 0; i < 3; ++i) {
    stuck.push_back(std::make_unique<HookSocket>(log, "B" + std::to_string(i)));
    ASSERT_EQ(stuck.back()->Create(0, SOCK_STREAM, "127.0.0.1"), 0);
    ASSERT_EQ(stuck.back()->ConnectAsync("127.0.0.1", hole.Port(), 60000), 0);
  }
  HookSocket good(log, "G");
  ASSERT_EQ(good.Create(0, SOCK_STREAM, "127.0.0.1"), 0);
  ASSERT_EQ(good.ConnectAsync("127.0.0.1", live.Port(), 60000), 0);
  RawPeer server(live.Accept());
  EXPECT_TRUE(log.WaitFor("G connect"));
  for (auto& s : stuck) {
    EXPECT_TRUE(s->m_bConnecting);
    EXPECT_FALSE(s->ThreadsEnded());  // still waiting for its outcome
  }
  auto start = steady_clock::now();
  for (auto& s : stuck) s->BeginClose(steady_clock::now());
  for (auto& s : stuck) EXPECT_TRUE(s->WaitClosed(start + milliseconds(3000)));
}

TEST(ThreadedSocketDeadline, ComesOnceAfterItsTimeAndFollowsChanges) {
  RawListener listener;
  EventLog log;
  HookSocket s(log, "S");
  ASSERT_EQ(s.Create(), 0);
  ASSERT_EQ(s.Connect("127.0.0.1", listener.Port()), 0);
  RawPeer server(listener.Accept());
  ASSERT_TRUE(log.WaitFor("S connect"));

  // A far deadline replaced by a near one: the reader, blocked in its
  // wait, takes the new one.
  s.SetReaderDeadline(600000);
  s.SetReaderDeadline(20);
  ASSERT_TRUE(log.WaitFor("S deadline"));

  // A cleared deadline never comes; the next one does, once, also when
  // data arrives meanwhile.
  auto start = steady_clock::now();
  s.SetReaderDeadline(50);
  s.ClearReaderDeadline();
  s.SetReaderDeadline(300);
  ASSERT_TRUE(server.SendAll("x"));
  ASSERT_TRUE(zarn_test::WaitUntil([&] { return log.Count("S deadline") == 2; }));
  EXPECT_GE(steady_clock::now() - start, milliseconds(300));
  EXPECT_TRUE(zarn_test::WaitUntil([&] { return s.Received() == "x"; }));

  // A hook may set the next deadline itself.
  int rounds = 0;
  s.onDeadline = [&](HookSocket& self) {
    if (++rounds < 3) self.SetReaderDeadline(1);
  };
  s.SetReaderDeadline(1);
  ASSERT_TRUE(zarn_test::WaitUntil([&] { return log.Count("S deadline") == 5; }));
  s.onDeadline = nullptr;

  // Harmless once the socket is closed.
  s.Close();
  s.SetReaderDeadline(0);
  s.ClearReaderDeadline();
  EXPECT_TRUE(s.WaitClosed(steady_clock::now() + milliseconds(3000)));
  EXPECT_EQ(log.Count("S deadline"), 5);
}

TEST(ThreadedSocketClose, ManyStalledSocketsShareOneFlushDeadline) {
  // Each peer stops reading; each writer is blocked in a send.
  const int kSockets = 8;
  const auto kFlush = milliseconds(400);
  RawListener listener;
  std::vector<std::unique_ptr<PushSocket>> sockets;
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < kSockets; ++i) {
    sockets.push_back(std::make_unique<PushSocket>(std::string(1 << 16, 'x')));
    sockets.back()->m_rounds = 1 << 12;  // 256 MiB: far more than the buffers take
    ASSERT_EQ(sockets.back()->Create(), 0);
    ASSERT_EQ(sockets.back()->Connect("127.0.0.1", listener.Port()), 0);
    peers.push_back(std::make_unique<RawPeer>(listener.Accept()));
    ASSERT_TRUE(zarn_test::WaitUntil([&] { return sockets.back()->WriterStartedForTest(); }));
    ASSERT_TRUE(sockets.back()->WakeWriter());
  }
  // Every writer is under way with far more than the socket takes.
  for (auto& s : sockets) ASSERT_TRUE(zarn_test::WaitUntil([&] { return s->sent.load() > 0; }));
  auto start = steady_clock::now();
  auto flush = start + kFlush;
  for (auto& s : sockets) s->BeginClose(flush);
  EXPECT_LT(steady_clock::now() - start, kFlush);  // BeginClose does not wait
  for (auto& s : sockets) EXPECT_TRUE(s->WaitClosed(flush + milliseconds(3000)));
  // One flush deadline in all, not one per socket.
  EXPECT_LT(steady_clock::now() - start, kFlush * kSockets / 2);
  EXPECT_GE(steady_clock::now() - start, kFlush);
}

TEST(ThreadedSocketClose, AReadingPeerGetsEverythingAndTheCloseEndsEarly) {
  RawListener listener;
  PushSocket s(std::string(1 << 20, 'y'));
  s.m_rounds = 8;
  ASSERT_EQ(s.Create(), 0);
  ASSERT_EQ(s.Connect("127.0.0.1", listener.Port()), 0);
  RawPeer peer(listener.Accept());
  ASSERT_TRUE(zarn_test::WaitUntil([&] { return s.WriterStartedForTest(); }));
  // Queued just before the close: the writer's last pass sends it.
  ASSERT_TRUE(s.WakeWriter());
  auto start = steady_clock::now();
  s.BeginClose(start + milliseconds(60000));
  std::string rest;
  EXPECT_TRUE(peer.WaitEnd(&rest, std::chrono::seconds(20)));
  EXPECT_TRUE(s.WaitClosed(steady_clock::now() + milliseconds(5000)));
  EXPECT_LT(steady_clock::now() - start, milliseconds(5000));  // not the flush deadline
  EXPECT_EQ(rest.size(), s.sent.load());
  EXPECT_GE(rest.size(), size_t(8) << 20);
}

TEST(ThreadedSocketRefuse, ClosesTheWaitingConnectionWithoutAThread) {
  QuietListener l;
  const int threads = Threads();
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(l.port));
  sockaddr_in from;
  int fromLength = sizeof from;
  EXPECT_EQ(l.socket.Refuse(reinterpret_cast<sockaddr*>(&from), &fromLength), 0);
  EXPECT_EQ(fromLength, static_cast<int>(sizeof from));
  EXPECT_EQ(ntohl(from.sin_addr.s_addr), 0x7f000001u);
  EXPECT_TRUE(peer.WaitEnd());
  EXPECT_EQ(Threads(), threads);
  EXPECT_TRUE(l.socket.ThreadsEnded());

  EventLog log;
  HookSocket notListening(log, "N");
  ASSERT_EQ(notListening.Create(), 0);
  EXPECT_EQ(notListening.Refuse(nullptr, nullptr), SOCKET_ERROR);
  EXPECT_EQ(CThreadedSocket::GetLastError(), WSAEINVAL);
}

TEST(ThreadedSocketAddMember, AnUnknownNameFails) {
  zarn_test::TraceCapture trace;
  EventLog log;
  HookSocket s(log, "S");
  ASSERT_NE(s.Socket(SOCK_DGRAM, 0, AF_INET), INVALID_SOCKET);
  EXPECT_EQ(s.AddMember("no-such-host.invalid"), SOCKET_ERROR);
  EXPECT_EQ(CThreadedSocket::GetLastError(), WSAEINVAL);
  EXPECT_TRUE(trace.Has("CThreadedSocket::AddMember adding no-such-host.invalid\n"));
  EXPECT_EQ(s.AddMember("localhost"), 0);  // a name that resolves
}

TEST(ThreadedSocketReopen, AnAcceptedObjectClosedAndAcceptedAgainGetsItsWriter) {
  QuietListener l;
  EventLog log;
  HookSocket accepted(log, "A");
  accepted.onConnect = [](HookSocket& self) { self.StartWriter(); };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(l.port));
    ASSERT_GE(l.socket.Accept(accepted, nullptr, nullptr), 0);
    ASSERT_TRUE(zarn_test::WaitUntil([&] { return log.Count("A connect") == round + 1; }));
    EXPECT_FALSE(accepted.m_bListening);
    // The last pass of each close counts a wake-up too.
    const int wakeups = log.Count("A wakeup");
    ASSERT_TRUE(accepted.WakeWriter());
    ASSERT_TRUE(zarn_test::WaitUntil([&] { return log.Count("A wakeup") == wakeups + 1; }));
    ASSERT_TRUE(peer.SendAll("r"));
    ASSERT_TRUE(
        zarn_test::WaitUntil([&] { return accepted.Received().size() == size_t(round) + 1; }));
    accepted.Close();
    EXPECT_TRUE(accepted.ThreadsEnded());
    EXPECT_TRUE(peer.WaitEnd());
  }
}
