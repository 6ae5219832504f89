#include "support/raw_peer.h"

#include <algorithm>

namespace zarn_test {

LoopbackListener::LoopbackListener(int backlog) : m_socket(socket(AF_INET, SOCK_STREAM, 0)) {
  if (m_socket == kNoSocket) return;
  sockaddr_in a = Address("127.0.0.1", 0);
  if (bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(m_socket, backlog) != 0) {
    CloseSocket(m_socket);
    m_socket = kNoSocket;
  }
}

LoopbackListener::~LoopbackListener() { CloseSocket(m_socket); }

RawSocket LoopbackListener::Accept(int timeoutMs) {
  if (m_socket == kNoSocket || !WaitReadable(m_socket, timeoutMs)) return kNoSocket;
  return accept(m_socket, nullptr, nullptr);
}

Blackhole::Blackhole() : m_listener(0) {
  sockaddr_in to = Address("127.0.0.1", Port());
  for (int i = 0; i < 16 && !m_full; ++i) {
    RawSocket c = socket(AF_INET, SOCK_STREAM, 0);
    SetNonBlocking(c, true);
    connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to);
    m_clients.push_back(c);
    m_full = !WaitWritable(c, 300);
  }
}

Blackhole::~Blackhole() {
  for (RawSocket c : m_clients) CloseSocket(c);
}

bool RawPeer::Connect(unsigned port, int receiveBuffer) {
  Close();
  m_socket = socket(AF_INET, SOCK_STREAM, 0);
  if (m_socket == kNoSocket) return false;
  if (receiveBuffer > 0) SetIntOption(m_socket, SO_RCVBUF, receiveBuffer);
  sockaddr_in a = Address("127.0.0.1", port);
  return connect(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool RawPeer::Accept(LoopbackListener& listener, std::chrono::milliseconds timeout) {
  Close();
  m_socket = listener.Accept(static_cast<int>(timeout.count()));
  return m_socket != kNoSocket;
}

bool RawPeer::Introduce(const std::string& name, int port,
                        const std::vector<std::string>& patterns) {
  std::vector<std::pair<int, std::string>> numbered;
  for (std::size_t i = 0; i < patterns.size(); ++i)
    numbered.emplace_back(static_cast<int>(i), patterns[i]);
  return Send(Introduction(static_cast<unsigned>(port), name, numbered));
}

std::string RawPeer::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::size_t lf = m_buffer.find('\n');
    if (lf != std::string::npos) {
      std::string line = m_buffer.substr(0, lf + 1);
      m_buffer.erase(0, lf + 1);
      return line;
    }
    if (!Fill(deadline)) return "";
  }
}

std::string RawPeer::ReadBytes(std::size_t n, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (m_buffer.size() < n && Fill(deadline)) {
  }
  std::string out = m_buffer.substr(0, std::min(n, m_buffer.size()));
  m_buffer.erase(0, out.size());
  return out;
}

bool RawPeer::WaitClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!m_ended && Fill(deadline)) {
  }
  return m_ended;
}

bool RawPeer::WaitEnd(std::string* rest, std::chrono::milliseconds timeout) {
  bool ended = WaitClosed(timeout);
  if (rest) *rest += m_buffer;
  m_buffer.clear();
  return ended;
}

bool RawPeer::Quiet(std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (Fill(deadline)) {
  }
  return m_buffer.empty() && !m_ended;
}

void RawPeer::Close() {
  CloseSocket(m_socket);
  m_socket = kNoSocket;
}

bool RawPeer::Fill(std::chrono::steady_clock::time_point deadline) {
  if (m_socket == kNoSocket || m_ended) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  if (!WaitReadable(m_socket, static_cast<int>(left.count()))) return false;
  char chunk[65536];
  int n = static_cast<int>(recv(m_socket, chunk, sizeof chunk, 0));
  if (n <= 0) {
    m_ended = true;
    return false;
  }
  m_buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::string Introduction(unsigned port, const std::string& name,
                         const std::vector<std::pair<int, std::string>>& patterns) {
  std::string s = "6 " + std::to_string(port) + STX + name + "\n";
  for (const auto& p : patterns) s += "1 " + std::to_string(p.first) + STX + p.second + "\n";
  return s + "5 0" STX "\n";
}

}  // namespace zarn_test
