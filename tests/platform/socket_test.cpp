// The socket facility in Winsock's shape: error numbers from real failing
// calls, start-up, FIONREAD, name lookup, and the wait that Close can end.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "support/sockets.h"

namespace {

sockaddr_in Loopback(unsigned port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<unsigned short>(port));
  a.sin_addr.s_addr = inet_addr("127.0.0.1");
  return a;
}

unsigned PortOf(SOCKET s) {
  sockaddr_in a;
  socklen_t l = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  return ntohs(a.sin_port);
}

// A connected TCP pair on loopback.
struct Pair {
  SOCKET client = INVALID_SOCKET, server = INVALID_SOCKET;
  Pair() {
    SOCKET l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(l, 1);
    a = Loopback(PortOf(l));
    client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    server = accept(l, nullptr, nullptr);
    closesocket(l);
  }
  ~Pair() {
    closesocket(client);
    closesocket(server);
  }
};

}  // namespace

TEST(PlatformSocket, FailingCallsReportWinsockNumbers) {
  struct Case {
    const char* what;
    std::function<int()> call;  // returns SOCKET_ERROR and leaves an error
    int error;
    int systemError;  // where Windows' own Winsock (as Wine has it) differs; else 0
  } cases[] = {
      {"connect to a closed port",
       [] {
         SOCKET l = socket(AF_INET, SOCK_STREAM, 0);
         sockaddr_in a = Loopback(0);
         bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
         a = Loopback(PortOf(l));
         closesocket(l);
         SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
         int r = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
         int saved = WSAGetLastError();
         closesocket(s);
         WSASetLastError(saved);
         return r;
       },
       WSAECONNREFUSED, 0},
      {"receive with nothing waiting, non-blocking",
       [] {
         Pair p;
         unsigned long on = 1;
         ioctlsocket(p.server, FIONBIO, &on);
         char b;
         int r = static_cast<int>(recv(p.server, &b, 1, 0));
         int saved = WSAGetLastError();
         WSASetLastError(saved);
         return r;
       },
       WSAEWOULDBLOCK, 0},
      {"receive on a descriptor that is no socket",
       [] {
         zarn_test::NotASocket other;
         char b;
         int r = static_cast<int>(recv(other.Value(), &b, 1, 0));
         int saved = WSAGetLastError();
         WSASetLastError(saved);
         return r;
       },
       WSAENOTSOCK, 0},
      {"send after shutting down for sending",
       [] {
         Pair p;
         shutdown(p.client, SD_SEND);
         int r = static_cast<int>(send(p.client, "x", 1, MSG_NOSIGNAL));
         int saved = WSAGetLastError();
         WSASetLastError(saved);
         return r;
       },
       WSAESHUTDOWN, 0},
      {"listen on a connected socket",
       [] {
         Pair p;
         int r = listen(p.client, 1);
         int saved = WSAGetLastError();
         WSASetLastError(saved);
         return r;
       },
       WSAEINVAL, 0},
      {"ioctlsocket with an unknown command",
       [] {
         Pair p;
         unsigned long v = 0;
         return ioctlsocket(p.client, 0x7777, &v);
       },
       WSAEINVAL, WSAEOPNOTSUPP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WSASetLastError(0);
    EXPECT_EQ(c.call(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(),
              zarn_test::kSystemWinsock && c.systemError ? c.systemError : c.error);
  }
}

TEST(PlatformSocket, SetLastErrorGivesTheSameNumberBack) {
  for (int e : {0, WSAEWOULDBLOCK, WSAENOTSOCK, WSAEINVAL, WSAESHUTDOWN, WSAECONNABORTED,
                WSAECONNRESET, WSAHOST_NOT_FOUND, zarn_platform::kErrorTooManyPosts, 12345}) {
    WSASetLastError(e);
    EXPECT_EQ(WSAGetLastError(), e);
  }
  // Each thread has its own. (Windows' thread calls set the system's last
  // error of the joining thread themselves.)
  if (zarn_test::kSystemWinsock) return;
  WSASetLastError(WSAEINVAL);
  std::thread([] {
    WSASetLastError(WSAENOTSOCK);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  }).join();
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST(PlatformSocket, StartupIsCountedAndAsksForAVersion) {
  if (zarn_test::kSystemWinsock)
    GTEST_SKIP() << "the library's start-up count; Windows has its own";
  WSADATA data;
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &data), WSAVERNOTSUPPORTED);
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
  EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(PlatformSocket, FionreadCountsWaitingBytesAndTheNextDatagram) {
  Pair p;
  ASSERT_EQ(send(p.client, "hello", 5, MSG_NOSIGNAL), 5);
  unsigned long n = 0;
  for (int i = 0; i < 1000 && n < 5; ++i) {
    ASSERT_EQ(ioctlsocket(p.server, FIONREAD, &n), 0);
    if (n < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(n, 5u);

  SOCKET u = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = Loopback(0);
  ASSERT_EQ(bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  a = Loopback(PortOf(u));
  ASSERT_EQ(sendto(u, "", 0, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(sendto(u, "abc", 3, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 3);
  zarn_platform::SocketReadiness sets;
  sets.read = true;
  ASSERT_EQ(zarn_platform::SelectOne(u, sets, nullptr), 1);
  ASSERT_EQ(ioctlsocket(u, FIONREAD, &n), 0);
  EXPECT_EQ(n, 0u);  // the empty datagram is first
  char b[8];
  EXPECT_EQ(zarn_platform::ReceiveNoWait(u, b, sizeof b), 0);
  ASSERT_EQ(ioctlsocket(u, FIONREAD, &n), 0);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(zarn_platform::ReceiveNoWait(u, b, sizeof b), 3);
  EXPECT_EQ(zarn_platform::ReceiveNoWait(u, b, sizeof b), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  closesocket(u);
}

// A datagram longer than the buffer is read as its beginning, with its
// sender, on every platform; the next one is whole.
TEST(PlatformSocket, LongDatagramIsReadAsItsBeginning) {
  SOCKET u = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = Loopback(0);
  ASSERT_EQ(bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  a = Loopback(PortOf(u));
  std::string longer(300, 'x');
  for (std::size_t i = 0; i < longer.size(); ++i) longer[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(sendto(u, longer.data(), 300, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 300);
  ASSERT_EQ(sendto(u, "next", 4, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 4);
  char b[256];
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  WSASetLastError(0);
  ASSERT_EQ(zarn_platform::ReceiveDatagram(u, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from),
                                           &fromLength),
            256);
  EXPECT_EQ(std::string(b, 256), longer.substr(0, 256));
  EXPECT_EQ(ntohs(from.sin_port), PortOf(u));
  EXPECT_EQ(zarn_platform::ReceiveDatagram(u, b, sizeof b, 0, nullptr, nullptr), 4);
  EXPECT_EQ(std::string(b, 4), "next");
  closesocket(u);
}

TEST(PlatformSocket, LookupHostAddress) {
  std::uint32_t a = 0;
  ASSERT_TRUE(zarn_platform::LookupHostAddress("localhost", &a));
  EXPECT_EQ(a, inet_addr("127.0.0.1"));
  EXPECT_FALSE(zarn_platform::LookupHostAddress("no-such-host.invalid", &a));
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
}

TEST(PlatformSocket, SelectOneReportsReadinessAndEndsOnTheWakeup) {
  Pair p;
  zarn_platform::SocketWakeup* wakeup = zarn_platform::CreateSocketWakeup();
  ASSERT_NE(wakeup, nullptr);

  // Writable at once; readable once data came; the wait ends on the
  // wake-up even though nothing happens on the socket.
  zarn_platform::SocketReadiness sets;
  sets.write = true;
  EXPECT_EQ(zarn_platform::SelectOne(p.server, sets, wakeup), 1);
  EXPECT_TRUE(sets.write);
  EXPECT_FALSE(sets.read);

  ASSERT_EQ(send(p.client, "x", 1, MSG_NOSIGNAL), 1);
  sets = zarn_platform::SocketReadiness();
  sets.read = sets.except = true;
  EXPECT_EQ(zarn_platform::SelectOne(p.server, sets, wakeup), 1);
  EXPECT_TRUE(sets.read);
  char b;
  ASSERT_EQ(recv(p.server, &b, 1, 0), 1);

  std::atomic<int> result{-2};
  std::thread waiter([&] {
    zarn_platform::SocketReadiness s;
    s.read = true;
    result = zarn_platform::SelectOne(p.server, s, wakeup);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), -2);  // still waiting: nothing to read
  zarn_platform::SetSocketWakeup(wakeup);
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  // Set for good: a later wait ends at once too.
  sets = zarn_platform::SocketReadiness();
  sets.read = true;
  EXPECT_EQ(zarn_platform::SelectOne(p.server, sets, wakeup), 0);
  zarn_platform::DestroySocketWakeup(wakeup);

  // A descriptor that is not open.
  sets = zarn_platform::SocketReadiness();
  sets.read = true;
  SOCKET closed = socket(AF_INET, SOCK_STREAM, 0);
  closesocket(closed);
  EXPECT_EQ(zarn_platform::SelectOne(closed, sets, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST(PlatformSocket, SelectOneEndsByItsTimeOutAndOnceForEachNudge) {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  Pair p;
  zarn_platform::SocketWakeup* wakeup = zarn_platform::CreateSocketWakeup();
  ASSERT_NE(wakeup, nullptr);
  zarn_platform::SocketReadiness sets;
  sets.read = true;
  auto start = steady_clock::now();
  EXPECT_EQ(zarn_platform::SelectOne(p.server, sets, wakeup, 50), 0);
  EXPECT_GE(steady_clock::now() - start, milliseconds(45));
  EXPECT_FALSE(sets.read);
  // Readiness within the bound is reported as without one.
  ASSERT_EQ(send(p.client, "x", 1, MSG_NOSIGNAL), 1);
  sets = zarn_platform::SocketReadiness();
  sets.read = true;
  EXPECT_EQ(zarn_platform::SelectOne(p.server, sets, wakeup, 5000), 1);
  EXPECT_TRUE(sets.read);
  char b;
  ASSERT_EQ(recv(p.server, &b, 1, 0), 1);

  // A nudge ends the wait under way (none is bounded here) and only that
  // one: the next wait runs to its time-out.
  std::atomic<int> result{-2};
  std::thread waiter([&] {
    zarn_platform::SocketReadiness s;
    s.read = true;
    result = zarn_platform::SelectOne(p.server, s, wakeup);
  });
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(result.load(), -2);
  zarn_platform::NudgeSocketWakeup(wakeup);
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  start = steady_clock::now();
  sets = zarn_platform::SocketReadiness();
  sets.read = true;
  EXPECT_EQ(zarn_platform::SelectOne(p.server, sets, wakeup, 50), 0);
  EXPECT_GE(steady_clock::now() - start, milliseconds(45));
  // A nudge given before the wait ends the next one at once.
  zarn_platform::NudgeSocketWakeup(wakeup);
  start = steady_clock::now();
  EXPECT_EQ(zarn_platform::SelectOne(p.server, sets, wakeup, 5000), 0);
  EXPECT_LT(steady_clock::now() - start, milliseconds(2500));
  // Set, it stays set, also after nudges: every wait ends at once.
  zarn_platform::SetSocketWakeup(wakeup);
  zarn_platform::NudgeSocketWakeup(wakeup);
  for (int i = 0; i < 3; ++i) {
    start = steady_clock::now();
    EXPECT_EQ(zarn_platform::SelectOne(p.server, sets, wakeup, 5000), 0);
    EXPECT_LT(steady_clock::now() - start, milliseconds(2500));
  }
  zarn_platform::DestroySocketWakeup(wakeup);
}

TEST(PlatformSocket, ShutdownMakesAPeerWaitEndAndTheSocketWritable) {
  Pair p;
  ASSERT_EQ(shutdown(p.server, SD_BOTH), 0);
  zarn_platform::SocketReadiness sets;
  sets.read = sets.write = true;
  // Windows reports the socket that shut itself down writable only.
  EXPECT_EQ(zarn_platform::SelectOne(p.server, sets, nullptr), zarn_test::kSystemWinsock ? 1 : 2);
  EXPECT_EQ(sets.read, !zarn_test::kSystemWinsock);
  EXPECT_TRUE(sets.write);
  sets = zarn_platform::SocketReadiness();
  sets.read = true;
  EXPECT_EQ(zarn_platform::SelectOne(p.client, sets, nullptr), 1);  // end of stream
  char b;
  EXPECT_EQ(recv(p.client, &b, 1, 0), 0);
}

TEST(PlatformSocket, SendTimeoutBoundsABlockedSend) {
  Pair p;
  ASSERT_EQ(zarn_platform::SetSendTimeout(p.client, 100), 0);
  std::string chunk(1 << 16, 'x');
  auto start = std::chrono::steady_clock::now();
  int r = 0;
  while ((r = static_cast<int>(send(p.client, chunk.data(), chunk.size(), MSG_NOSIGNAL))) > 0) {
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
  EXPECT_EQ(r, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), zarn_test::kSystemWinsock ? WSAETIMEDOUT : WSAEWOULDBLOCK);
}
