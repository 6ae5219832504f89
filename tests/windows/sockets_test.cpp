// Windows sockets behind platform/socket.h: the wait on one socket, the
// wake-up that ends it from another thread, and the host lookup.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/socket.h"

namespace zp = zarn_platform;

namespace {

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

unsigned short PortOf(SOCKET s) {
  sockaddr_in a;
  socklen_t length = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.sin_port);
}

// A listening socket, a client connected to it and the accepted end.
struct TcpPair {
  SOCKET listener = INVALID_SOCKET, client = INVALID_SOCKET, accepted = INVALID_SOCKET;
  TcpPair() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 4);
    client = socket(AF_INET, SOCK_STREAM, 0);
    a = Loopback(PortOf(listener));
    if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
      accepted = accept(listener, nullptr, nullptr);
  }
  ~TcpPair() {
    for (SOCKET s : {listener, client, accepted})
      if (s != INVALID_SOCKET) closesocket(s);
  }
};

int Select(SOCKET s, bool read, bool write, bool except, zp::SocketReadiness* out,
           zp::SocketWakeup* wakeup = nullptr) {
  zp::SocketReadiness sets;
  sets.read = read;
  sets.write = write;
  sets.except = except;
  int n = zp::SelectOne(s, sets, wakeup);
  *out = sets;
  return n;
}

TEST(WindowsSelectOne, ReportsWhatIsReady) {
  TcpPair pair;
  ASSERT_NE(pair.accepted, INVALID_SOCKET);
  zp::SocketReadiness r;

  // A fresh connection: writable, nothing to read.
  EXPECT_EQ(Select(pair.client, false, true, true, &r), 1);
  EXPECT_TRUE(r.write);
  EXPECT_FALSE(r.read);
  EXPECT_FALSE(r.except);

  // Data waiting: readable, and FIONREAD counts it.
  ASSERT_EQ(send(pair.accepted, "abc", 3, 0), 3);
  EXPECT_EQ(Select(pair.client, true, false, true, &r), 1);
  EXPECT_TRUE(r.read);
  unsigned long waiting = 0;
  ASSERT_EQ(ioctlsocket(pair.client, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 3u);
  char buffer[8];
  ASSERT_EQ(recv(pair.client, buffer, sizeof buffer, 0), 3);

  // The peer closed: readable with nothing waiting (end of stream).
  closesocket(pair.accepted);
  pair.accepted = INVALID_SOCKET;
  EXPECT_EQ(Select(pair.client, true, false, false, &r), 1);
  EXPECT_TRUE(r.read);
  ASSERT_EQ(ioctlsocket(pair.client, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0u);
}

TEST(WindowsSelectOne, ListeningSocketIsReadableWithAConnectionWaiting) {
  SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
  a = Loopback(PortOf(listener));
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  zp::SocketReadiness r;
  EXPECT_EQ(Select(listener, true, false, true, &r), 1);
  EXPECT_TRUE(r.read);
  closesocket(client);
  closesocket(listener);
}

TEST(WindowsSelectOne, ClosedSocketIsNotASocket) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  closesocket(s);
  zp::SocketReadiness r;
  EXPECT_EQ(Select(s, true, false, false, &r), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST(WindowsSocketWakeup, EndsAWaitOnAnotherThread) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = Loopback(0);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  zp::SocketWakeup* wakeup = zp::CreateSocketWakeup();
  ASSERT_NE(wakeup, nullptr);

  std::atomic<int> result{-2};
  zp::SocketReadiness r;
  std::thread waiter([&] { result = Select(s, true, false, true, &r, wakeup); });
  // Nothing arrives on s: the waiter stays blocked until the wake-up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(result.load(), -2);
  auto start = std::chrono::steady_clock::now();
  WSASetLastError(WSAECONNRESET);
  zp::SetSocketWakeup(wakeup);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);  // the caller's error is kept
  waiter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(r.read || r.write || r.except);

  // Once set, every later wait ends at once, even with s ready.
  a = Loopback(PortOf(s));
  ASSERT_EQ(sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 1);
  zp::SetSocketWakeup(wakeup);  // a second set changes nothing
  EXPECT_EQ(Select(s, true, true, false, &r, wakeup), 0);
  EXPECT_FALSE(r.read || r.write);
  zp::DestroySocketWakeup(wakeup);
  closesocket(s);
}

TEST(WindowsSocketWakeup, ANudgeEndsOneWaitAndTheTimeOutEndsTheNext) {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = Loopback(0);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  zp::SocketWakeup* wakeup = zp::CreateSocketWakeup();
  ASSERT_NE(wakeup, nullptr);
  zp::SocketReadiness sets;
  sets.read = true;
  auto start = steady_clock::now();
  EXPECT_EQ(zp::SelectOne(s, sets, wakeup, 50), 0);
  EXPECT_GE(steady_clock::now() - start, milliseconds(40));

  std::atomic<int> result{-2};
  std::thread waiter([&] {
    zp::SocketReadiness r;
    r.read = true;
    result = zp::SelectOne(s, r, wakeup);
  });
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(result.load(), -2);
  zp::NudgeSocketWakeup(wakeup);
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  // Taken back: the next wait runs to its time-out.
  start = steady_clock::now();
  sets = zp::SocketReadiness();
  sets.read = true;
  EXPECT_EQ(zp::SelectOne(s, sets, wakeup, 50), 0);
  EXPECT_GE(steady_clock::now() - start, milliseconds(40));
  // Set after nudges, it stays set.
  zp::NudgeSocketWakeup(wakeup);
  zp::SetSocketWakeup(wakeup);
  for (int i = 0; i < 3; ++i) {
    start = steady_clock::now();
    EXPECT_EQ(zp::SelectOne(s, sets, wakeup, 5000), 0);
    EXPECT_LT(steady_clock::now() - start, milliseconds(2500));
  }
  zp::DestroySocketWakeup(wakeup);
  closesocket(s);
}

TEST(WindowsConnectWithoutWaiting, OutcomeShowsInTheWriteOrExceptionSet) {
  // What the socket layer's ConnectAsync relies on: a connect on a
  // non-blocking socket returns WSAEWOULDBLOCK, then success is writability
  // and failure the exception set with the error pending.
  SOCKET live = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  ASSERT_EQ(bind(live, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(live, 4), 0);
  SOCKET closed = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const unsigned short closedPort = PortOf(closed);
  closesocket(closed);
  struct Case {
    unsigned short port;
    int error;
  } cases[] = {{PortOf(live), 0}, {closedPort, WSAECONNREFUSED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    u_long on = 1;
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
    sockaddr_in to = Loopback(c.port);
    int r = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (r != 0) {
      EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }
    zp::SocketReadiness sets;
    sets.write = sets.except = true;
    ASSERT_EQ(zp::SelectOne(s, sets, nullptr, 10000), 1);
    EXPECT_EQ(sets.write, c.error == 0);
    EXPECT_EQ(sets.except, c.error != 0);
    EXPECT_EQ(zp::PendingSocketError(s), c.error);
    closesocket(s);
  }
  closesocket(live);
}

TEST(WindowsSocketWakeup, UnsetWakeupLetsReadinessThrough) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = Loopback(0);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  a = Loopback(PortOf(s));
  ASSERT_EQ(sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 1);
  zp::SocketWakeup* wakeup = zp::CreateSocketWakeup();
  ASSERT_NE(wakeup, nullptr);
  zp::SocketReadiness r;
  EXPECT_EQ(Select(s, true, false, false, &r, wakeup), 1);
  EXPECT_TRUE(r.read);
  zp::DestroySocketWakeup(wakeup);
  closesocket(s);
}

TEST(WindowsReceiveNoWait, NeverBlocksAndTakesAnEmptyDatagram) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = Loopback(0);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  char byte;
  EXPECT_EQ(zp::ReceiveNoWait(s, &byte, 1), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

  // An empty datagram: readable with nothing to count, and taken off.
  a = Loopback(PortOf(s));
  ASSERT_EQ(sendto(s, "", 0, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  zp::SocketReadiness r;
  ASSERT_EQ(Select(s, true, false, false, &r), 1);
  unsigned long waiting = 99;
  ASSERT_EQ(ioctlsocket(s, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0u);
  EXPECT_EQ(zp::ReceiveNoWait(s, &byte, 1), 0);
  EXPECT_EQ(zp::ReceiveNoWait(s, &byte, 1), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  closesocket(s);
}

TEST(WindowsPendingSocketError, ReportsARefusedConnection) {
  // A port that nobody listens on: bound, then closed.
  SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  a = Loopback(PortOf(probe));
  closesocket(probe);

  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(zp::PendingSocketError(s), 0);
  unsigned long on = 1;
  ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
  ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  // Windows reports a failed connect in the exception set.
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(s, &failed);
  timeval bound = {10, 0};
  ASSERT_EQ(select(0, nullptr, nullptr, &failed, &bound), 1);
  EXPECT_EQ(zp::PendingSocketError(s), WSAECONNREFUSED);
  closesocket(s);
}

TEST(WindowsLookup, NamesAndFailures) {
  std::uint32_t address = 0;
  ASSERT_TRUE(zp::LookupHostAddress("localhost", &address));
  EXPECT_EQ(ntohl(address) >> 24, 127u);
  WSASetLastError(0);
  EXPECT_FALSE(zp::LookupHostAddress("no-such-host.invalid", &address));
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
  WSASetLastError(0);
  EXPECT_FALSE(zp::LookupHostAddress(nullptr, &address));
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST(WindowsSendTimeout, BoundsABlockedSend) {
  TcpPair pair;
  ASSERT_NE(pair.accepted, INVALID_SOCKET);
  ASSERT_EQ(zp::SetSendTimeout(pair.client, 200), 0);
  // Nobody reads: the buffers fill and a send blocks, then fails in time.
  static char chunk[65536];
  auto start = std::chrono::steady_clock::now();
  int result = 0;
  for (int i = 0; i < 4096 && result != SOCKET_ERROR; ++i)
    result = send(pair.client, chunk, sizeof chunk, 0);
  EXPECT_EQ(result, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
