// Helpers for the bus tests: a raw test peer that speaks the line protocol
// as bytes over a plain TCP socket, callbacks that record what they get,
// and linking two buses by port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus/Zarn"
#include "support/trace_capture.h"

namespace zarn_test {

// STX and ETX as text, to build lines readably: "7 17" STX "reload\n".
#define STX "\x02"
#define ETX "\x03"

// RawPeer: a plain TCP client of a bus, speaking bytes.
class RawPeer {
 public:
  RawPeer() = default;
  ~RawPeer() { Close(); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool Connect(unsigned port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_fd < 0) return false;
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // Accept: takes the next connection waiting on the listening socket
  // listenFd (as made by ListenLoopback) as this peer's.
  bool Accept(int listenFd, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    m_fd = ::accept(listenFd, nullptr, nullptr);
    return m_fd >= 0;
  }
  // The local port of this connection (what the bus sees as remote port).
  unsigned LocalPort() const {
    sockaddr_in a;
    socklen_t len = sizeof a;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  bool Send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(m_fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // Introduces itself: StartSubscriptions, the patterns as numbered, End.
  bool Introduce(const std::string& name, int port, const std::vector<std::string>& patterns) {
    std::string s = "6 " + std::to_string(port) + STX + name + "\n";
    for (size_t i = 0; i < patterns.size(); ++i)
      s += "1 " + std::to_string(i) + STX + patterns[i] + "\n";
    s += "5 0" STX "\n";
    return Send(s);
  }
  // Next line with its LF; "" on time-out or end of stream.
  std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t lf = m_buf.find('\n');
      if (lf != std::string::npos) {
        std::string line = m_buf.substr(0, lf + 1);
        m_buf.erase(0, lf + 1);
        return line;
      }
      if (!Fill(deadline)) return "";
    }
  }
  // Reads exactly n bytes (or fewer on time-out / end of stream).
  std::string ReadBytes(size_t n,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_buf.size() < n && Fill(deadline)) {
    }
    std::string out = m_buf.substr(0, std::min(n, m_buf.size()));
    m_buf.erase(0, out.size());
    return out;
  }
  // True when the bus closed the connection before the time-out; lines
  // still in flight are kept for ReadLine.
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_eof && Fill(deadline)) {
    }
    return m_eof;
  }
  // Nothing has arrived (and no end of stream) within the wait.
  bool Quiet(std::chrono::milliseconds wait = std::chrono::milliseconds(100)) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (Fill(deadline)) {
    }
    return m_buf.empty() && !m_eof;
  }
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  int Fd() const { return m_fd; }

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline) {
    if (m_fd < 0 || m_eof) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      m_eof = true;
      return false;
    }
    m_buf.append(chunk, static_cast<size_t>(n));
    return true;
  }
  int m_fd = -1;
  std::string m_buf;
  bool m_eof = false;
};

// ListenLoopback: a TCP socket listening on 127.0.0.1 at a port the system
// chooses; -1 on failure. port receives the port.
inline int ListenLoopback(unsigned& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// The introduction a bus named name, listening on port, sends first.
inline std::string Introduction(unsigned port, const std::string& name,
                                const std::vector<std::pair<int, std::string>>& patterns = {}) {
  std::string s = "6 " + std::to_string(port) + STX + name + "\n";
  for (const auto& p : patterns) s += "1 " + std::to_string(p.first) + STX + p.second + "\n";
  return s + "5 0" STX "\n";
}

// Records every message callback: peer name and arguments.
class RecordingMessages : public ZarnMessageCallback {
 public:
  struct Call {
    std::string peer;
    std::vector<std::string> args;
    std::thread::id thread;
  };
  void OnMessage(ZarnApplication* peer, int argc, const char** argv) override {
    Call c;
    c.peer = peer->GetName();
    for (int i = 0; i < argc; ++i) c.args.emplace_back(argv[i]);
    c.thread = std::this_thread::get_id();
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back(std::move(c));
  }
  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls.size();
  }
  bool WaitCount(size_t n, std::chrono::milliseconds t = std::chrono::milliseconds(5000)) const {
    return WaitUntil([&] { return Count() >= n; }, t);
  }

 private:
  mutable std::mutex m_lock;  // guards m_calls
  std::vector<Call> m_calls;
};

// Records connection events by peer name.
class RecordingApplications : public ZarnApplicationCallback {
 public:
  void OnApplicationConnected(ZarnApplication* peer) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_connected.emplace_back(peer->GetName());
    m_lastPeer = peer;
    m_threads.push_back(std::this_thread::get_id());
  }
  void OnApplicationDisconnected(ZarnApplication* peer) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_disconnected.emplace_back(peer->GetName());
    m_threads.push_back(std::this_thread::get_id());
  }
  size_t Connected() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_connected.size();
  }
  size_t Disconnected() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_disconnected.size();
  }
  std::vector<std::string> ConnectedNames() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_connected;
  }
  std::vector<std::string> DisconnectedNames() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_disconnected;
  }
  ZarnApplication* LastPeer() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lastPeer;
  }
  std::vector<std::thread::id> Threads() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_threads;
  }

 private:
  mutable std::mutex m_lock;  // guards everything below
  std::vector<std::string> m_connected, m_disconnected;
  ZarnApplication* m_lastPeer = nullptr;
  std::vector<std::thread::id> m_threads;
};

// Records direct messages.
class RecordingDirect : public ZarnDirectMessageCallback {
 public:
  void OnDirectMessage(ZarnApplication*, int id, const char* text) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.emplace_back(id, text);
  }
  std::vector<std::pair<int, std::string>> Calls() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls.size();
  }

 private:
  mutable std::mutex m_lock;  // guards m_calls
  std::vector<std::pair<int, std::string>> m_calls;
};

// Connects a client-form peer of `from` to the server of `to`, as discovery
// would, and registers it with `from`.
inline ZarnApplication* Link(Zarn& from, Zarn& to) {
  ZarnApplication* peer = new ZarnApplication(&from);
  unsigned port = to.GetApplicationPort();
  peer->Create("127.0.0.1", port);
  from.AddApplication(peer);
  return peer;
}

// KeptConnectionReady: true when the open connection of bus to the peer
// named name is the one bus is to keep, has the peer's initial patterns,
// and no other connection to that peer counts beside it (closed, given up,
// or not yet introduced, so to be refused). The kept one is bus's own
// (outgoing: it leads to peerPort, the peer's server) when ownIsKept,
// else the peer's (accepted: it leads elsewhere).
inline bool KeptConnectionReady(Zarn& bus, const char* name, bool ownIsKept, unsigned peerPort) {
  ZarnApplication* peer = bus.GetApplication(name);
  if (peer == nullptr || !peer->IsConnected()) return false;
  std::string address;
  unsigned port = 0;
  peer->GetPeerName(address, port);
  if (port == 0 || (port == peerPort) != ownIsKept) return false;
  return !bus.CheckConnected(peer);
}

}  // namespace zarn_test
