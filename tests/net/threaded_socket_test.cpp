// CThreadedSocket on real loopback sockets: hooks and their order, closing
// from every thread, address handling, datagrams; the connect that does not
// wait, reader deadlines, closes bounded for many sockets at once, refusal
// at accept and reopening.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <thread>

#include "net/ThreadedSocket.h"
#include "net_support.h"
#include "platform/socket.h"

using namespace net_test;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

bool DescriptorOpen(SOCKET s) { return zarn_test::SocketOpen(s); }

}  // namespace

TEST(ThreadedSocket, ListenAcceptAndConnectReportTheirHooks) {
  zarn_test::TraceCapture trace;
  EventLog log;
  HookSocket listener(log, "L");
  HookSocket accepted(log, "A");
  HookSocket client(log, "C");
  std::atomic<int> acceptResult{-2};
  listener.onAccept = [&](HookSocket& self) {
    sockaddr_in from;
    int fromLength = sizeof from;
    acceptResult = self.Accept(accepted, reinterpret_cast<sockaddr*>(&from), &fromLength);
  };
  ASSERT_EQ(listener.Create(0, SOCK_STREAM, "127.0.0.1"), 0);
  ASSERT_EQ(listener.Listen(5), 0);
  EXPECT_TRUE(listener.m_bListening);
  std::string address;
  unsigned port = 0;
  listener.GetSockName(address, port);
  EXPECT_EQ(address, "127.0.0.1");
  ASSERT_NE(port, 0u);

  ASSERT_EQ(client.Create(), 0);
  ASSERT_EQ(client.Connect("127.0.0.1", port), 0);
  ASSERT_TRUE(log.WaitFor("C connect"));
  ASSERT_TRUE(log.WaitFor("A connect"));
  // The accepted socket's reader can report before Accept has returned on
  // the listener's thread.
  ASSERT_TRUE(zarn_test::WaitUntil([&] { return acceptResult.load() != -2; }));
  EXPECT_GE(acceptResult.load(), 0);
  EXPECT_EQ(accepted.m_hSocket.load(), acceptResult.load());

  // The listening socket is never writable: no OnConnect, the flag stays.
  EXPECT_EQ(log.Count("L accept"), 1);
  EXPECT_EQ(log.Count("L connect"), 0);
  EXPECT_TRUE(listener.m_bConnecting);
  // Connected and accepted sockets report OnConnect once, then clear it.
  EXPECT_TRUE(zarn_test::WaitUntil([&] { return !accepted.m_bConnecting; }));
  EXPECT_EQ(log.Count("A connect"), 1);

  std::string peerAddress, localAddress;
  unsigned peerPort = 0, localPort = 0;
  client.GetPeerName(peerAddress, peerPort);
  accepted.GetSockName(localAddress, localPort);
  EXPECT_EQ(peerPort, port);
  EXPECT_EQ(localPort, port);
  EXPECT_EQ(peerAddress, "127.0.0.1");

  EXPECT_TRUE(trace.Has("CThreadedSocket::SocketReader( START thread_id =( " +
                        Hex(listener.m_dwReaderThreadId) + ") )\n"));
  EXPECT_TRUE(trace.Has("CThreadedSocket::SocketReader( START thread_id =( " +
                        Hex(accepted.m_dwReaderThreadId) + ") )\n"));
  EXPECT_NE(listener.m_dwReaderThreadId, accepted.m_dwReaderThreadId);
}

TEST(ThreadedSocket, DataWaitingAtTheFirstPassComesBeforeOnConnect) {
  QuietListener l;
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(l.port));
  ASSERT_TRUE(peer.Send("early"));
  EventLog log;
  HookSocket accepted(log, "A");
  ASSERT_GE(l.socket.Accept(accepted, nullptr, nullptr), 0);
  ASSERT_TRUE(log.WaitFor("A connect"));
  auto events = log.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], "A receive");
  EXPECT_EQ(events[1], "A connect");
  EXPECT_TRUE(zarn_test::WaitUntil([&] { return accepted.Received() == "early"; }));
}

TEST(ThreadedSocket, PeerCloseIsReportedAsOnCloseNotOnReceive) {
  zarn_test::TraceCapture trace;
  QuietListener l;
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(l.port));
  EventLog log;
  HookSocket accepted(log, "A");
  ASSERT_GE(l.socket.Accept(accepted, nullptr, nullptr), 0);
  ASSERT_TRUE(log.WaitFor("A connect"));
  peer.Close();
  ASSERT_TRUE(log.WaitFor("A close"));
  EXPECT_TRUE(accepted.WaitThreadsEnded(2000));
  EXPECT_EQ(log.Count("A receive"), 0);
  EXPECT_EQ(log.Count("A close"), 1);
  EXPECT_TRUE(trace.Has("CThreadedSocket::SocketReader( END thread_id =( " +
                        Hex(accepted.m_dwReaderThreadId) + ") )\n"));
}

TEST(ThreadedSocket, CloseFromTheApplicationWakesBothThreadsAndLogsOnce) {
  zarn_test::TraceCapture trace;
  QuietListener l;
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(l.port));
  EventLog log;
  HookSocket accepted(log, "A");
  accepted.onConnect = [](HookSocket& self) { self.StartWriter(); };
  ASSERT_GE(l.socket.Accept(accepted, nullptr, nullptr), 0);
  ASSERT_TRUE(trace.WaitFor("CThreadedSocket::SocketWriter( START"));
  const int fd = accepted.m_hSocket;
  const std::uint32_t reader = accepted.m_dwReaderThreadId;
  const std::uint32_t writer = accepted.m_dwWriterThreadId;

  // Both threads are now blocked: the reader in select(), the writer on
  // its semaphore. Close must wake them and wait for them.
  auto start = steady_clock::now();
  accepted.Close();
  auto took = steady_clock::now() - start;
  EXPECT_LT(took, milliseconds(1000));
  EXPECT_TRUE(accepted.ThreadsEnded());
  EXPECT_EQ(accepted.m_hSocket.load(), INVALID_SOCKET);
  EXPECT_FALSE(DescriptorOpen(fd));
  EXPECT_TRUE(peer.WaitEnd());
  EXPECT_TRUE(trace.Has("CThreadedSocket::Close (reader=" + Hex(reader) +
                        ") (writer=" + Hex(writer) + ")%\n"));
  EXPECT_TRUE(
      trace.Has("CThreadedSocket::SocketReader( END thread_id =( " + Hex(reader) + ") )\n"));

  // A second Close does nothing and logs nothing.
  trace.Clear();
  accepted.Close();
  EXPECT_TRUE(trace.Lines().empty());
}

TEST(ThreadedSocket, CloseOfANeverOpenedSocketDoesNothing) {
  zarn_test::TraceCapture trace;
  EventLog log;
  HookSocket s(log, "S");
  s.Close();
  s.Close();
  EXPECT_TRUE(s.ThreadsEnded());
  EXPECT_TRUE(s.WaitThreadsEnded(0));
  EXPECT_TRUE(trace.Lines().empty());
}

TEST(ThreadedSocket, CloseFromAReaderHookReturnsAtOnceAndTheReaderEnds) {
  zarn_test::TraceCapture trace;
  QuietListener l;
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(l.port));
  EventLog log;
  HookSocket accepted(log, "A");
  std::atomic<long long> closeMs{-1};
  accepted.onConnect = [](HookSocket& self) { self.StartWriter(); };
  std::atomic<int> ownWait{-1};
  std::atomic<long long> ownWaitMs{-1};
  accepted.onReceive = [&](HookSocket& self) {
    self.Drain();
    auto start = steady_clock::now();
    self.Close();
    closeMs = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
    // Still inside the object: the threads have not ended, and waiting for
    // that here would wait for itself.
    start = steady_clock::now();
    ownWait = self.WaitThreadsEnded(3000) ? 1 : 0;
    ownWaitMs = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
  };
  ASSERT_GE(l.socket.Accept(accepted, nullptr, nullptr), 0);
  ASSERT_TRUE(trace.WaitFor("CThreadedSocket::SocketWriter( START"));
  ASSERT_TRUE(peer.Send("x"));
  ASSERT_TRUE(accepted.WaitThreadsEnded(3000));
  EXPECT_GE(closeMs.load(), 0);
  EXPECT_LT(closeMs.load(), 1000);
  EXPECT_EQ(ownWait.load(), 0);
  EXPECT_LT(ownWaitMs.load(), 1000);
  EXPECT_TRUE(trace.Has("CThreadedSocket::SocketReader( END thread_id =( " +
                        Hex(accepted.m_dwReaderThreadId) + ") )\n"));
  // No reader hook after the one that closed (the writer makes its last
  // pass, which has nothing to send here).
  auto events = log.Events();
  std::vector<std::string> readerEvents;
  for (const auto& e : events)
    if (e != "A wakeup") readerEvents.push_back(e);
  ASSERT_FALSE(readerEvents.empty());
  EXPECT_EQ(readerEvents.back(), "A receive");
  EXPECT_EQ(log.Count("A receive"), 1);
  EXPECT_TRUE(peer.WaitEnd());
}

TEST(ThreadedSocket, CloseFromTheWriterReturnsAtOnceAndBothThreadsEnd) {
  zarn_test::TraceCapture trace;
  QuietListener l;
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(l.port));
  EventLog log;
  HookSocket accepted(log, "A");
  std::atomic<long long> closeMs{-1};
  accepted.onConnect = [](HookSocket& self) { self.StartWriter(); };
  accepted.onWakeup = [&](HookSocket& self) {
    auto start = steady_clock::now();
    self.Close();
    closeMs = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
  };
  ASSERT_GE(l.socket.Accept(accepted, nullptr, nullptr), 0);
  ASSERT_TRUE(trace.WaitFor("CThreadedSocket::SocketWriter( START"));
  ASSERT_TRUE(accepted.WakeWriter());
  ASSERT_TRUE(accepted.WaitThreadsEnded(3000));
  EXPECT_GE(closeMs.load(), 0);
  EXPECT_LT(closeMs.load(), 1000);
  EXPECT_EQ(log.Count("A wakeup"), 1);
  EXPECT_TRUE(peer.WaitEnd());
}

namespace {

// HeldGate: where a test holds a reader inside its hook (Wait, on the
// reader) until the test lets it go (Open).
struct HeldGate {
  void Wait() {
    inHook = true;
    std::unique_lock<std::mutex> hold(lock);
    opened.wait(hold, [&] { return open; });
    hookLeft = true;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> hold(lock);
      open = true;
    }
    opened.notify_all();
  }
  std::mutex lock;  // guards open
  std::condition_variable opened;
  bool open = false;
  std::atomic<bool> inHook{false};
  std::atomic<bool> hookLeft{false};
};

}  // namespace

TEST(ThreadedSocket, TheDescriptorStaysOpenWhileAHookStillRuns) {
  QuietListener l;
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(l.port));
  EventLog log;
  HookSocket accepted(log, "A");
  HeldGate gate;
  accepted.onReceive = [&](HookSocket& self) {
    self.Drain();
    gate.Wait();
  };
  ASSERT_GE(l.socket.Accept(accepted, nullptr, nullptr), 0);
  const int fd = accepted.m_hSocket;
  ASSERT_TRUE(peer.Send("x"));
  ASSERT_TRUE(zarn_test::WaitUntil([&] { return gate.inHook.load(); }));

  std::atomic<bool> closed{false};
  std::thread closer([&] {
    accepted.Close();
    closed = true;
  });
  // The stop signal is given at once, but the reader is still inside the
  // object: its descriptor must not be given back (and reused) yet.
  ASSERT_TRUE(zarn_test::WaitUntil([&] { return accepted.m_hSocket == INVALID_SOCKET; }));
  EXPECT_TRUE(DescriptorOpen(fd));
  EXPECT_FALSE(accepted.ThreadsEnded());
  EXPECT_FALSE(closed.load());
  auto released = steady_clock::now();
  gate.Open();
  closer.join();
  EXPECT_LT(steady_clock::now() - released, milliseconds(1000));
  EXPECT_TRUE(accepted.ThreadsEnded());
  EXPECT_FALSE(DescriptorOpen(fd));
  EXPECT_EQ(log.Count("A receive"), 1);
}

TEST(ThreadedSocket, DatagramReaderReportsDataEmptyDatagramsOnceAndClosesOnRequest) {
  zarn_test::TraceCapture trace;
  EventLog log;
  HookSocket udp(log, "U");
  std::mutex lock;
  std::vector<std::string> got;  // "text from address" (lock)
  unsigned senderPort = 0;
  udp.onReceive = [&](HookSocket& self) {
    char b[256];
    std::string address;
    unsigned port = 0;
    int n = self.ReceiveFrom(b, sizeof b, address, port);
    std::lock_guard<std::mutex> hold(lock);
    got.push_back(std::string(b, n > 0 ? n : 0) + " from " + address + ":" +
                  std::to_string(port == senderPort ? 1 : 0));
  };
  udp.onClose = [](HookSocket&) {};  // as the discovery socket: not overridden
  ASSERT_NE(udp.Socket(SOCK_DGRAM, 0, AF_INET), INVALID_SOCKET);
  ASSERT_EQ(udp.Bind(0, "127.0.0.1"), 0);
  ASSERT_EQ(udp.StartReader(), 0);
  unsigned port = LocalPort(udp.m_hSocket);

  HookSocket sender(log, "S");
  ASSERT_NE(sender.Socket(SOCK_DGRAM, 0, AF_INET), INVALID_SOCKET);
  ASSERT_EQ(sender.Bind(0, "127.0.0.1"), 0);
  senderPort = LocalPort(sender.m_hSocket);
  // A datagram socket is writable at once: one OnConnect on the first pass.
  ASSERT_TRUE(log.WaitFor("U connect"));

  ASSERT_EQ(sender.SendTo("", 0, port, "127.0.0.1"), 0);
  ASSERT_EQ(sender.SendTo("hello", 5, port, "localhost"), 5);
  ASSERT_TRUE(zarn_test::WaitUntil([&] {
    std::lock_guard<std::mutex> hold(lock);
    return !got.empty();
  }));
  {
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "hello from 127.0.0.1:1");
  }
  // The empty datagram came first, was reported once and taken off: the
  // reader did not wake again for it.
  EXPECT_EQ(log.Count("U close"), 1);
  EXPECT_EQ(log.Count("U connect"), 1);

  // Closing a datagram socket does not end a select() on Linux by itself.
  auto start = steady_clock::now();
  udp.Close();
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
  EXPECT_TRUE(udp.ThreadsEnded());
}

TEST(ThreadedSocket, SendToWithoutHostIsTheLimitedBroadcast) {
  EventLog log;
  HookSocket s(log, "S");
  ASSERT_NE(s.Socket(SOCK_DGRAM, 0, AF_INET), INVALID_SOCKET);
  // Without SO_BROADCAST the system refuses a broadcast destination, which
  // shows where the datagram was going.
  EXPECT_EQ(s.SendTo("x", 1, 9, nullptr), SOCKET_ERROR);
  EXPECT_EQ(CThreadedSocket::GetLastError(), WSAEACCES);
}

TEST(ThreadedSocket, AddressResolution) {
  zarn_test::TraceCapture trace;
  RawListener listener;
  struct Case {
    const char* what;
    std::function<int(HookSocket&)> call;
    int result;  // 0, or -1 with `error`
    int error;
  } cases[] = {
      {"bind to a name", [](HookSocket& s) { return s.Bind(0, "localhost"); }, -1, WSAEINVAL},
      {"bind to a number", [](HookSocket& s) { return s.Bind(0, "127.0.0.1"); }, 0, 0},
      {"connect to a name", [&](HookSocket& s) { return s.Connect("localhost", listener.Port()); },
       0, 0},
      {"connect to an unknown name",
       [&](HookSocket& s) { return s.Connect("no-such-host.invalid", listener.Port()); }, -1,
       WSAEINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EventLog log;
    HookSocket s(log, "S");
    ASSERT_NE(s.Socket(), INVALID_SOCKET);
    WSASetLastError(0);
    EXPECT_EQ(c.call(s), c.result);
    if (c.result != 0) {
      EXPECT_EQ(CThreadedSocket::GetLastError(), c.error);
    }
  }
}

TEST(ThreadedSocket, RefusedConnectIsLoggedWithItsError) {
  zarn_test::TraceCapture trace;
  unsigned port;
  {
    RawListener closed;
    port = closed.Port();
  }
  EventLog log;
  HookSocket s(log, "S");
  ASSERT_EQ(s.Create(0, SOCK_STREAM, "127.0.0.1"), 0);
  EXPECT_EQ(s.Connect("127.0.0.1", port), SOCKET_ERROR);
  EXPECT_EQ(CThreadedSocket::GetLastError(), WSAECONNREFUSED);
  EXPECT_TRUE(trace.Has("***************************************Error connect 10061\n"));
  EXPECT_TRUE(s.ThreadsEnded());  // no reader for an unconnected socket
}

TEST(ThreadedSocket, MisuseFailsItsAssertionAndGoesOnSafely) {
  zarn_test::TraceCapture trace;
  EventLog log;
  HookSocket s(log, "S");
  ASSERT_EQ(s.Create(), 0);
  const int first = s.m_hSocket;
  EXPECT_EQ(s.Create(), 0);  // the first socket is closed, not leaked
  EXPECT_TRUE(trace.Contains("Assert (m_hSocket == INVALID_SOCKET) failed in file "));
  EXPECT_NE(s.m_hSocket.load(), INVALID_SOCKET);
  (void)first;

  EXPECT_EQ(s.Connect(static_cast<const char*>(nullptr), 1), SOCKET_ERROR);
  EXPECT_EQ(CThreadedSocket::GetLastError(), WSAEINVAL);
  EXPECT_TRUE(trace.Contains("Assert (lpszHostAddress != NULL) failed in file "));

  QuietListener l;
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(l.port));
  HookSocket holder(log, "H");
  ASSERT_EQ(holder.Create(), 0);
  EXPECT_GE(l.socket.Accept(holder, nullptr, nullptr), 0);
  EXPECT_TRUE(trace.Contains("Assert (rConnectedSocket.m_hSocket == INVALID_SOCKET) failed"));
}

TEST(ThreadedSocket, AddMemberJoinsOnlyMulticastGroups) {
  zarn_test::TraceCapture trace;
  struct Case {
    const char* host;
    int ttl;  // IP_MULTICAST_TTL afterwards
  } cases[] = {{"127.0.0.1", 1}, {"239.255.42.99", 64}, {nullptr, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host ? c.host : "null");
    EventLog log;
    HookSocket s(log, "S");
    ASSERT_NE(s.Socket(SOCK_DGRAM, 0, AF_INET), INVALID_SOCKET);
    EXPECT_EQ(s.AddMember(c.host), 0);
    int ttl = 0;
    int length = sizeof ttl;
    ASSERT_EQ(s.GetSockOpt(IP_MULTICAST_TTL, &ttl, &length, IPPROTO_IP), 0);
    EXPECT_EQ(ttl, c.ttl);
    if (c.host) {
      EXPECT_TRUE(trace.Has(std::string("CThreadedSocket::AddMember adding ") + c.host + "\n"));
    }
  }
}

TEST(ThreadedSocket, ReopenedAfterCloseServesTheNewSocket) {
  EventLog log;
  HookSocket s(log, "S");
  RawListener listener;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(s.Create(), 0);
    ASSERT_EQ(s.Connect("127.0.0.1", listener.Port()), 0);
    RawPeer server(listener.Accept());
    ASSERT_TRUE(server.Send("r" + std::to_string(round)));
    ASSERT_TRUE(zarn_test::WaitUntil(
        [&] { return s.Received().find("r" + std::to_string(round)) != std::string::npos; }));
    s.Close();
    EXPECT_TRUE(s.ThreadsEnded());
    EXPECT_TRUE(server.WaitEnd());
  }
}

TEST(ThreadedSocket, AFailedListenStillStartsTheReaderWhichNeverReportsAccept) {
  EventLog log;
  HookSocket s(log, "U");
  s.onReceive = [](HookSocket& self) {
    char b[16];
    self.Receive(b, sizeof b);
  };
  ASSERT_NE(s.Socket(SOCK_DGRAM, 0, AF_INET), INVALID_SOCKET);
  ASSERT_EQ(s.Bind(0, "127.0.0.1"), 0);
  EXPECT_EQ(s.Listen(5), 0);  // listen() fails on a datagram socket
  EXPECT_FALSE(s.m_bListening);
  EXPECT_FALSE(s.ThreadsEnded());
  HookSocket sender(log, "S");
  ASSERT_NE(sender.Socket(SOCK_DGRAM, 0, AF_INET), INVALID_SOCKET);
  ASSERT_EQ(sender.SendTo("d", 1, LocalPort(s.m_hSocket), "127.0.0.1"), 1);
  ASSERT_TRUE(log.WaitFor("U receive"));
  EXPECT_EQ(log.Count("U accept"), 0);
}

TEST(ThreadedSocket, AFailedAcceptLeavesTheObjectWithoutSocketOrThread) {
  EventLog log;
  HookSocket notListening(log, "N");
  ASSERT_EQ(notListening.Create(0, SOCK_STREAM, "127.0.0.1"), 0);
  HookSocket target(log, "T");
  EXPECT_EQ(notListening.Accept(target, nullptr, nullptr), SOCKET_ERROR);
  EXPECT_EQ(CThreadedSocket::GetLastError(), WSAEINVAL);
  EXPECT_EQ(target.m_hSocket.load(), INVALID_SOCKET);
  EXPECT_TRUE(target.ThreadsEnded());
}

// ---- connecting without waiting, deadlines, bounded closes, reopening ----

namespace {

unsigned ClosedPort() {
  RawListener closed;
  return closed.Port();
}

bool Blocking(SOCKET s) { return zarn_test::IsBlocking(s); }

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
      EXPECT_EQ(server.ReadBytes(4), "ping");
      ASSERT_TRUE(server.Send("pong"));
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
  std::atomic<int> chained{0};  // deadlines the hook still sets itself
  s.onDeadline = [&](HookSocket& self) {
    if (chained > 0) {
      --chained;
      self.SetReaderDeadline(1);
    }
  };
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
  ASSERT_TRUE(server.Send("x"));
  ASSERT_TRUE(zarn_test::WaitUntil([&] { return log.Count("S deadline") == 2; }));
  EXPECT_GE(steady_clock::now() - start, milliseconds(300));
  EXPECT_TRUE(zarn_test::WaitUntil([&] { return s.Received() == "x"; }));

  // A hook may set the next deadline itself.
  chained = 2;
  s.SetReaderDeadline(1);
  ASSERT_TRUE(zarn_test::WaitUntil([&] { return log.Count("S deadline") == 5; }));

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
    ASSERT_TRUE(peer.Send("r"));
    ASSERT_TRUE(
        zarn_test::WaitUntil([&] { return accepted.Received().size() == size_t(round) + 1; }));
    accepted.Close();
    EXPECT_TRUE(accepted.ThreadsEnded());
    EXPECT_TRUE(peer.WaitEnd());
  }
}

TEST(ThreadedSocketReopen, WhileAThreadIsStillInsideTheOpeningIsRefused) {
  zarn_test::TraceCapture trace;
  QuietListener l;
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(l.port));
  EventLog log;
  HookSocket accepted(log, "A");
  HeldGate gate;
  accepted.onReceive = [&](HookSocket& self) {
    self.Drain();
    gate.Wait();
  };
  ASSERT_GE(l.socket.Accept(accepted, nullptr, nullptr), 0);
  ASSERT_TRUE(peer.Send("x"));
  ASSERT_TRUE(zarn_test::WaitUntil([&] { return gate.inHook.load(); }));
  accepted.BeginClose(steady_clock::now());
  // The reader is held inside the object past the opening's wait.
  EXPECT_EQ(accepted.Create(), SOCKET_ERROR);
  EXPECT_EQ(CThreadedSocket::GetLastError(), WSAEINVAL);
  EXPECT_TRUE(trace.Contains("Assert (ThreadsEnded()) failed in file "));
  EXPECT_EQ(accepted.m_hSocket.load(), INVALID_SOCKET);
  gate.Open();
  // Once it has ended the object opens as new.
  ASSERT_EQ(accepted.Create(0, SOCK_STREAM, "127.0.0.1"), 0);
  EXPECT_TRUE(accepted.m_bConnecting);
  EXPECT_FALSE(accepted.m_bListening);
  EXPECT_TRUE(accepted.ThreadsEnded());
  EXPECT_EQ(log.Count("A receive"), 1);
}

namespace {

// A socket whose reader hook waits at a gate that outlives the object, and
// that uses none of its own members: it may be destroyed while the hook
// still runs.
class HeldSocket : public CThreadedSocket {
 public:
  explicit HeldSocket(HeldGate& gate) : m_gate(gate) {}
  void OnReceive(int) override {
    HeldGate& gate = m_gate;  // the object may go while this waits
    gate.Wait();
  }

 private:
  HeldGate& m_gate;
};

}  // namespace

TEST(ThreadedSocketLifetime, TheDestructorWaitsForAThreadHeldPastTheClose) {
  zarn_test::TraceCapture trace;
  QuietListener l;
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(l.port));
  HeldGate gate;
  auto* s = new HeldSocket(gate);
  ASSERT_GE(l.socket.Accept(*s, nullptr, nullptr), 0);
  ASSERT_TRUE(peer.Send("x"));
  ASSERT_TRUE(zarn_test::WaitUntil([&] { return gate.inHook.load(); }));
  s->BeginClose(steady_clock::now());
  std::atomic<bool> deleted{false};
  std::thread deleter([&] {
    delete s;
    deleted = true;
  });
  // The object stays while its reader is inside, saying so.
  EXPECT_TRUE(trace.WaitFor("CThreadedSocket::~CThreadedSocket still waiting (reader=0x",
                            milliseconds(15000)));
  EXPECT_FALSE(deleted.load());
  gate.Open();
  deleter.join();
  EXPECT_TRUE(gate.hookLeft.load());
  EXPECT_TRUE(peer.WaitEnd());
}
