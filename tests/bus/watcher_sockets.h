// Plain sockets for the discovery tests: what a foreign bus or a test
// looks like from the outside, written directly against the system so that
// the library under test never checks itself.
#pragma once

#include <chrono>
#include <string>

#include "support/raw_peer.h"
#include "support/sockets.h"

namespace watcher_test {

using zarn_test::Address;
using zarn_test::FreeUdpPort;
using zarn_test::LocalPort;
using zarn_test::LoopbackDomain;
using zarn_test::RawSocket;
// TcpListener: a listening socket on loopback standing for a foreign bus
// that announced its port.
using TcpListener = zarn_test::LoopbackListener;

// UdpSocket: a datagram socket bound to loopback (or, for listening on the
// bus port beside the buses, to any address at that port, shared).
class UdpSocket {
 public:
  UdpSocket() : m_socket(socket(AF_INET, SOCK_DGRAM, 0)) {
    zarn_test::SetIntOption(m_socket, SO_BROADCAST, 1);
  }
  ~UdpSocket() { zarn_test::CloseSocket(m_socket); }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool BindLoopback() {
    sockaddr_in a = Address("127.0.0.1", 0);
    return bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  bool BindShared(unsigned port) {
    zarn_test::SetIntOption(m_socket, SO_REUSEADDR, 1);
    sockaddr_in a = Address("0.0.0.0", port);
    return bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  unsigned Port() const { return LocalPort(m_socket); }
  bool SendTo(const std::string& bytes, const char* dotted, unsigned port) {
    sockaddr_in a = Address(dotted, port);
    return sendto(m_socket, bytes.data(), static_cast<int>(bytes.size()), 0,
                  reinterpret_cast<sockaddr*>(&a), sizeof a) == static_cast<int>(bytes.size());
  }
  // Receive: one datagram within timeoutMs; false on time-out.
  bool Receive(std::string& bytes, int timeoutMs) {
    if (!zarn_test::WaitReadable(m_socket, timeoutMs)) return false;
    char buffer[2048];
    int n = static_cast<int>(recv(m_socket, buffer, sizeof buffer, 0));
    if (n < 0) return false;
    bytes.assign(buffer, static_cast<size_t>(n));
    return true;
  }

 private:
  RawSocket m_socket;
};

// ReadLine: bytes up to and including the first LF within timeoutMs
// (whatever came when the time ran out, without LF, otherwise).
inline std::string ReadLine(RawSocket s, int timeoutMs) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (line.empty() || line.back() != '\n') {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    if (!zarn_test::WaitReadable(s, static_cast<int>(left))) break;
    char c;
    if (recv(s, &c, 1, 0) != 1) break;
    line.push_back(c);
  }
  return line;
}

}  // namespace watcher_test
