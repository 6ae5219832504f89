// Helpers for the bus tests (the raw test peer speaking the line protocol
// as bytes is support/raw_peer.h): callbacks that record what they get,
// and linking two buses by port.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus/Zarn"
#include "support/raw_peer.h"
#include "support/trace_capture.h"

namespace zarn_test {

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
