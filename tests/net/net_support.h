// Helpers of the socket-layer tests: an event log that threads append to, a
// threaded socket that reports its hooks to it,
// a plain loopback peer speaking bytes, and counts of the process's
// threads and descriptors.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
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

// A listener whose accept queue is full: the SYNs of further connects are
// dropped, so that a connect to it stays under way until its time-out.
class Blackhole {
 public:
  Blackhole() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = zarn_test::Address("127.0.0.1", 0);
    bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_fd, 0);
    a = zarn_test::Address("127.0.0.1", Port());
    // Fill the queue until a connect is no longer answered.
    for (int i = 0; i < 16 && !m_full; ++i) {
      int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      m_fillers.push_back(c);
      connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      pollfd p{c, POLLOUT, 0};
      m_full = poll(&p, 1, 300) == 0;
    }
  }
  ~Blackhole() {
    for (int c : m_fillers) close(c);
    close(m_fd);
  }
  Blackhole(const Blackhole&) = delete;
  Blackhole& operator=(const Blackhole&) = delete;
  unsigned Port() const { return LocalPort(m_fd); }
  bool Full() const { return m_full; }

 private:
  int m_fd;
  bool m_full = false;
  std::vector<int> m_fillers;
};

// Reports every hook to the log as "<name> <hook>". Unless told otherwise
// it reads and keeps what arrives and closes on OnClose, so that the
// reader never spins on a pending readiness.
class HookSocket : public CThreadedSocket {
 public:
  HookSocket(EventLog& log, std::string name) : m_log(log), m_name(std::move(name)) {}
  ~HookSocket() override {
    Close();
    WaitThreadsEnded(kCloseWaitMs);
  }
  using CThreadedSocket::WakeWriter;

  std::function<void(HookSocket&)> onReceive, onClose, onConnect, onAccept, onWakeup;

  void OnReceive(int) override {
    if (!Report("receive", onReceive)) Drain();
  }
  void OnClose(int) override {
    if (!Report("close", onClose)) Close();
  }
  void OnConnect(int) override { Report("connect", onConnect); }
  void OnAccept(int) override { Report("accept", onAccept); }
  void OnWakeup(int) override { Report("wakeup", onWakeup); }
  void OnExceptional(int) override { m_log.Add(m_name + " exceptional"); }
  void OnConnectFailed(int errorCode) override {
    failedWith = errorCode;
    m_log.Add(m_name + " connect failed");
    CThreadedSocket::OnConnectFailed(errorCode);
  }
  void OnDeadline() override {
    m_log.Add(m_name + " deadline");
    if (onDeadline) onDeadline(*this);
  }
  std::function<void(HookSocket&)> onDeadline;
  std::atomic<int> failedWith{0};

  void Drain() {
    char b[4096];
    int n = Receive(b, sizeof b);
    if (n > 0) {
      std::lock_guard<std::mutex> hold(m_lock);
      m_received.append(b, static_cast<size_t>(n));
    }
  }
  std::string Received() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_received;
  }

 private:
  // Report: logs the hook, then runs its handler; false when it has none.
  bool Report(const char* hook, const std::function<void(HookSocket&)>& handler) {
    m_log.Add(m_name + " " + hook);
    if (!handler) return false;
    handler(*this);
    return true;
  }

  EventLog& m_log;
  std::string m_name;
  std::mutex m_lock;  // guards m_received
  std::string m_received;
};

inline std::string Hex(std::uint32_t id) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", id);
  return b;
}

// A listening socket without reader thread: the test accepts itself, after
// the peer has done what the test needs.
struct QuietListener {
  EventLog log;
  HookSocket socket{log, "L"};
  unsigned port = 0;
  QuietListener() {
    EXPECT_EQ(socket.Create(0, SOCK_STREAM, "127.0.0.1"), 0);
    EXPECT_EQ(listen(socket.m_hSocket, 16), 0);
    port = LocalPort(socket.m_hSocket);
  }
};

}  // namespace net_test
