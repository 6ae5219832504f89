// Helpers of the socket-layer tests: an event log that threads append to, a
// threaded socket that reports its hooks to it,
// a plain loopback peer speaking bytes, and counts of the process's
// threads and descriptors.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/ThreadedSocket.h"
#include "support/process_counts.h"
#include "support/raw_peer.h"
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

using zarn_test::RawPeer;
using zarn_test::RawSocket;

// RawListener: the loopback listener of the raw peers.
class RawListener : public zarn_test::LoopbackListener {
 public:
  // Accept: the next connection (waiting for it), or kNoSocket.
  RawSocket Accept() { return LoopbackListener::Accept(-1); }
};

using zarn_test::Blackhole;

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
