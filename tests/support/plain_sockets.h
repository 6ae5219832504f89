// Test helpers: plain sockets written directly against the system, so that
// the library under test never checks itself, and test domains of a port
// of their own. Linux only, like the tests that use them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace zarn_test {

// Address: dotted (e.g. "127.0.0.1") and port as an IPv4 socket address.
inline sockaddr_in Address(const char* dotted, unsigned port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = inet_addr(dotted);
  return a;
}

// LocalPort: the port fd is bound to, or 0 when it is bound to none.
inline unsigned LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// FreeUdpPort: a UDP port that was free on every address a moment ago
// (bound to port 0, then released); 0 when none could be had.
inline unsigned FreeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a = Address("0.0.0.0", 0);
  unsigned port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) port = LocalPort(fd);
  close(fd);
  return port;
}

// LoopbackDomain: the bus domain of the loopback broadcast address at port.
inline std::string LoopbackDomain(unsigned port) {
  return "127.255.255.255:" + std::to_string(port);
}

// TestDomain: a bus domain of the test's own on loopback.
inline std::string TestDomain() { return LoopbackDomain(FreeUdpPort()); }

}  // namespace zarn_test
