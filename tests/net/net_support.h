// Helpers of the socket-layer tests: an event log that threads append to,
// a plain loopback peer speaking bytes, and counts of the process's
// threads and descriptors.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "net/ThreadedSocket.h"
#include "support/plain_sockets.h"
#include "support/process_counts.h"
#include "support/trace_capture.h"

namespace net_test {

// Events in the order the threads reported them.
class EventLog {
 public:
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_events.push_back(e);
  }
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_events;
  }
  int Count(const std::string& e) const {
    std::lock_guard<std::mutex> hold(m_lock);
    int n = 0;
    for (const auto& x : m_events) n += x == e;
    return n;
  }
  bool WaitFor(const std::string& e, std::chrono::milliseconds t = std::chrono::seconds(5)) const {
    return zarn_test::WaitUntil([&] { return Count(e) > 0; }, t);
  }

 private:
  mutable std::mutex m_lock;  // guards m_events
  std::vector<std::string> m_events;
};

using zarn_test::LocalPort;
using zarn_test::OpenDescriptors;
using zarn_test::Threads;

// A plain blocking TCP socket of the test, speaking bytes.
class RawPeer {
 public:
  RawPeer() = default;
  explicit RawPeer(int fd) : m_fd(fd) {}
  ~RawPeer() { Close(); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool Connect(unsigned port, int receiveBuffer = 0) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
      setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a = zarn_test::Address("127.0.0.1", port);
    return connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  bool SendAll(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads until `count` bytes came, the peer closed, or the time-out.
  std::string Read(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < count) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) break;
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) break;
      char b[65536];
      ssize_t n = recv(m_fd, b, std::min(sizeof b, count - got.size()), 0);
      if (n <= 0) {
        m_ended = true;
        break;
      }
      got.append(b, static_cast<size_t>(n));
    }
    return got;
  }
  // True once the peer's end of stream (or a reset) arrives in time;
  // bytes before it are appended to *rest.
  bool WaitEnd(std::string* rest = nullptr,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::string got = Read(size_t(1) << 30, timeout);
    if (rest) *rest += got;
    return m_ended;
  }
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  int fd() const { return m_fd; }

 private:
  int m_fd = -1;
  bool m_ended = false;
};

// A listening plain socket on loopback, port chosen by the system.
class RawListener {
 public:
  RawListener() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = zarn_test::Address("127.0.0.1", 0);
    bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_fd, 16);
  }
  ~RawListener() { close(m_fd); }
  unsigned Port() const { return LocalPort(m_fd); }
  int Accept() { return accept(m_fd, nullptr, nullptr); }

 private:
  int m_fd;
};

}  // namespace net_test
