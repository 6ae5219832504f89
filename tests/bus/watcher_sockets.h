// Plain sockets for the discovery tests: what a foreign bus or a test
// looks like from the outside, written directly against the system so that
// the library under test never checks itself. Linux only, like the tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/plain_sockets.h"

namespace watcher_test {

using zarn_test::Address;
using zarn_test::FreeUdpPort;
using zarn_test::LocalPort;
using zarn_test::LoopbackDomain;

// UdpSocket: a datagram socket bound to loopback (or, for listening on the
// bus port beside the buses, to any address at that port, shared).
class UdpSocket {
 public:
  UdpSocket() : m_fd(socket(AF_INET, SOCK_DGRAM, 0)) {
    int on = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  }
  ~UdpSocket() {
    if (m_fd >= 0) close(m_fd);
  }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool BindLoopback() {
    sockaddr_in a = Address("127.0.0.1", 0);
    return bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  bool BindShared(unsigned port) {
    int on = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = Address("0.0.0.0", port);
    return bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  unsigned Port() const { return LocalPort(m_fd); }
  bool SendTo(const std::string& bytes, const char* dotted, unsigned port) {
    sockaddr_in a = Address(dotted, port);
    return sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Receive: one datagram within timeoutMs; false on time-out.
  bool Receive(std::string& bytes, int timeoutMs) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return false;
    char buffer[2048];
    ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
    if (n < 0) return false;
    bytes.assign(buffer, static_cast<size_t>(n));
    return true;
  }

 private:
  int m_fd;
};

// TcpListener: a listening socket on loopback standing for a foreign bus
// that announced its port.
class TcpListener {
 public:
  TcpListener() : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a = Address("127.0.0.1", 0);
    bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_fd, 8);
  }
  ~TcpListener() {
    if (m_fd >= 0) close(m_fd);
  }
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  unsigned Port() const { return LocalPort(m_fd); }
  // Accept: a connection that arrives within timeoutMs, or -1. With 0 it
  // only takes one that is already waiting.
  int Accept(int timeoutMs) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return -1;
    return accept(m_fd, nullptr, nullptr);
  }

 private:
  int m_fd;
};

// ReadLine: bytes up to and including the first LF within timeoutMs
// (whatever came when the time ran out, without LF, otherwise).
inline std::string ReadLine(int fd, int timeoutMs) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (line.empty() || line.back() != '\n') {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) != 1) break;
    char c;
    if (recv(fd, &c, 1, 0) != 1) break;
    line.push_back(c);
  }
  return line;
}

}  // namespace watcher_test
