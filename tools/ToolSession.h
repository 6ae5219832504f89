// ToolSession: the zarn tool's one bus and what it prints about it. It
// owns the Zarn object, follows the peers that connect and disconnect
// (names and hosts copied at connection time), prints received messages
// on standard output and peer events on standard error, and turns Ctrl+C,
// SIGTERM and die requests into one wake-up that the main thread waits on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus/Zarn.h"

namespace zarn_tool {

// PeerEntry: what the tool remembers of a connected peer.
struct PeerEntry {
  std::string name;
  std::string host;
};

class ToolSession : public ZarnApplicationCallback,
                    public ZarnDirectMessageCallback,
                    public ZarnDieCallback {
 public:
  // ToolSession: creates the bus (not started) under name, asynchronous.
  // Blocks SIGINT and SIGTERM in the calling thread first, so that every
  // thread of the bus inherits the mask; they stay blocked for good.
  explicit ToolSession(const std::string& name);
  // ~ToolSession: stops and deletes the bus before the callbacks go.
  ~ToolSession() override;

  // Ok: false when the bus could not open its listening socket.
  bool Ok();
  // Start: joins domain (empty: ZARNBUS, then the library's default).
  void Start(const std::string& domain);
  // Domain: the domain in force after Start.
  std::string Domain();
  Zarn* Bus() { return m_bus.get(); }

  // Bind: binds a pattern whose messages print as in `zarn listen`.
  // Returns the binding number, or -1 when the bus refused the pattern.
  int Bind(const std::string& pattern);
  // Unbind: removes a binding this session made; false for a number that
  // is not one of its live bindings.
  bool Unbind(int id);

  // WaitForPeers: true once count peers are connected, false when timeout
  // passes first or a stop (Ctrl+C included) was requested.
  bool WaitForPeers(long count, std::chrono::milliseconds timeout);
  // Drain: waits until the lines queued for the connected peers have been
  // written to their sockets, or timeout passes; false then. Stopping the
  // bus drops what is still queued, so senders drain first.
  bool Drain(std::chrono::milliseconds timeout);
  // Peers: the connected peers, in order of connection.
  std::vector<PeerEntry> Peers();

  // Out / Err: write a whole text on standard output / error, at once with
  // respect to the bus's threads. A failed write on standard output (its
  // reader has gone) requests a stop.
  void Out(const std::string& text);
  void Err(const std::string& text);

  // WakeDescriptor: readable once a stop was requested (signal or die).
  int WakeDescriptor() const { return m_wakePipe[0]; }
  // StopRequested: a signal, a die request or unread output asked to stop.
  bool StopRequested();
  // InstallSignalHandlers: from now on SIGINT and SIGTERM (one sent
  // earlier included) request a stop, taken by a thread of the session's
  // own that waits for them; SIGPIPE is ignored. At most one session
  // installs them; a second call does nothing.
  void InstallSignalHandlers();

  // Bus callbacks (reader threads).
  void OnApplicationConnected(ZarnApplication* peer) override;
  void OnApplicationDisconnected(ZarnApplication* peer) override;
  void OnDirectMessage(ZarnApplication* peer, int id, const char* text) override;
  bool OnDie(ZarnApplication* peer, int id, const char* text) override;

 private:
  class Printer;
  void RequestStop();
  bool WakePending() const;  // the wake pipe holds a byte

  std::mutex m_outputLock;  // guards writes to stdout and stderr
  std::mutex m_peersLock;   // guards m_peers and m_order; m_peersChanged waits on it
  std::condition_variable m_peersChanged;
  std::map<ZarnApplication*, PeerEntry> m_peers;
  std::vector<ZarnApplication*> m_order;
  bool m_stop = false;  // guarded by m_peersLock
  int m_wakePipe[2] = {-1, -1};
  std::vector<std::unique_ptr<Printer>> m_printers;  // application thread only
  int m_nextBinding = 0;                             // application thread only
  std::vector<int> m_live;     // live binding numbers; application thread only
  std::thread m_signalWaiter;  // takes the stop signals; joined by the destructor
  std::atomic<bool> m_signalWaiterEnding{false};  // set by the destructor
  std::unique_ptr<Zarn> m_bus;                    // declared last: goes first
};

}  // namespace zarn_tool
