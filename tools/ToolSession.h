// ToolSession: the zarn tool's one bus and what it prints about it. It
// owns the Zarn object, follows the peers that connect and disconnect
// (names, hosts and ports copied at connection time), prints received
// messages on standard output in the chosen form and peer events on
// standard error, and turns Ctrl+C, SIGTERM, die requests, a reached
// message count and a closed output into one stop that the main thread
// waits on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bus/Zarn.h"
#include "platform/console.h"
#include "tools/ToolOptions.h"

namespace zarn_tool {

// PeerEntry: what the tool remembers of a connected peer.
struct PeerEntry {
  std::string name;
  std::string host;  // dotted address of the connection's far end
  int port = 0;      // the listening port the peer announced
  int index = 0;     // 1, 2, ... in order of connection, never reused
};

class ToolSession : public ZarnApplicationCallback,
                    public ZarnDirectMessageCallback,
                    public ZarnDieCallback {
 public:
  // ToolSession: creates the bus (not started) under name, asynchronous.
  // Prepares the console's stop requests first (POSIX: SIGINT and SIGTERM
  // blocked in the calling thread, so that every thread of the bus
  // inherits the mask; they stay blocked for good).
  explicit ToolSession(const std::string& name);
  // ~ToolSession: stops and deletes the bus before the callbacks go, then
  // ends the session's own threads.
  ~ToolSession() override;

  // Settings; application thread, before Start.
  // SetQuiet: Info lines are dropped (errors still go to standard error).
  void SetQuiet(bool quiet) { m_quiet.store(quiet); }
  // SetRefuseDie: a die request from a peer is refused (said on standard
  // error, traced by the bus) instead of ending the session.
  void SetRefuseDie(bool refuse) { m_refuseDie.store(refuse); }
  // SetOutput: the form received messages print in.
  void SetOutput(OutputForm form, bool timestamps);
  // SetCountLimit: after count printed messages (0: no limit) a stop is
  // requested and later messages are not printed.
  void SetCountLimit(long count) { m_countLimit.store(count); }

  // Ok: false when the bus could not open its listening socket.
  bool Ok();
  // Start: joins domain (empty: ZARNBUS, then the library's default).
  void Start(const std::string& domain);
  // Domain: the domain in force after Start.
  std::string Domain();
  Zarn* Bus() { return m_bus.get(); }

  // Bind: binds a pattern whose messages print in the session's form.
  // Returns the binding number, or -1 when the bus refused the pattern.
  int Bind(const std::string& pattern);
  // Unbind: removes a binding this session made; false for a number that
  // is not one of its live bindings.
  bool Unbind(int id);

  // WaitForPeers: true once count peers, and a peer of each of names, are
  // connected; false when timeout passes first or a stop (Ctrl+C
  // included) was requested.
  bool WaitForPeers(long count, const std::vector<std::string>& names,
                    std::chrono::milliseconds timeout);
  // Connections: how many peers have connected so far (never decreases).
  long Connections();
  // WaitForConnection: true once Connections() passes seen; false at
  // deadline or on a stop.
  bool WaitForConnection(long seen, std::chrono::steady_clock::time_point deadline);
  // WaitForStop: true once a stop was requested; false at deadline.
  bool WaitForStop(std::chrono::steady_clock::time_point deadline);
  // WaitForStopOrSilence: true once a stop was requested; false when
  // silence passes without a printed message (each one restarts it).
  bool WaitForStopOrSilence(std::chrono::milliseconds silence);
  // Delivered: how many received messages were printed.
  long Delivered();
  // Drain: waits until the lines queued for the connected peers have been
  // written to their sockets, or timeout passes; false then. Stopping the
  // bus drops what is still queued, so senders drain first.
  bool Drain(std::chrono::milliseconds timeout);
  // Peers: the connected peers, in order of connection.
  std::vector<PeerEntry> Peers();
  // PeerPatterns: the patterns a peer has bound, number and text.
  typedef std::vector<std::pair<int, std::string>> PeerPatterns;
  // PeersAndPatterns: Peers(), each with the patterns it has bound now.
  std::vector<std::pair<PeerEntry, PeerPatterns>> PeersAndPatterns();

  // PeerAction: what to do with the peer a shell command names.
  enum class PeerAction { kDirect, kDie };
  // ActOnPeer: finds the connected peer named by spec: "#N" (its index in
  // Peers), "NAME@HOST:PORT", or a NAME that only one connected peer has;
  // sends it a direct message (id, text) or a die request. On success
  // returns true with done describing the peer; else false with error
  // saying why (none, or which ambiguity).
  bool ActOnPeer(const std::string& spec, PeerAction action, int id, const std::string& text,
                 std::string* done, std::string* error);

  // Out / Err: write a whole text on standard output / error, at once with
  // respect to the bus's threads. A failed write on standard output (its
  // reader has gone) requests a stop. Info: Err unless quiet.
  void Out(const std::string& text);
  void Err(const std::string& text);
  void Info(const std::string& text);

  // Wakeup: set once a stop was requested.
  zarn_platform::ConsoleWake& Wakeup() { return m_wake; }
  // StopRequested: a signal, a die request, a reached count or unread
  // output asked to stop.
  bool StopRequested();
  // InstallSignalHandlers: from now on the console's stop requests (Ctrl+C;
  // SIGTERM, one sent earlier included, on POSIX; Ctrl+Break and closing
  // the console on Windows) request a stop. At most one session installs
  // them; a second call does nothing.
  void InstallSignalHandlers();
  // WatchOutput: from now on a thread of the session's own requests a stop
  // as soon as standard output reports an error or hang-up (a pipe whose
  // reader left, a closed socket), without waiting for the next write.
  void WatchOutput();

  // Bus callbacks (reader threads).
  void OnApplicationConnected(ZarnApplication* peer) override;
  void OnApplicationDisconnected(ZarnApplication* peer) override;
  void OnDirectMessage(ZarnApplication* peer, int id, const char* text) override;
  bool OnDie(ZarnApplication* peer, int id, const char* text) override;

 private:
  class Printer;
  void Deliver(ZarnApplication* peer, int binding, const std::string& pattern, int argc,
               const char** argv);
  void RequestStop();
  void Wake();               // sets m_wake
  bool WakePending() const;  // m_wake is set

  std::mutex m_outputLock;  // guards writes to stdout and stderr, m_delivered
  long m_delivered = 0;
  // Guards m_peers, m_order, m_stop, m_connections, m_activity,
  // m_nextIndex; every
  // wait of the main thread is on m_changed with it.
  std::mutex m_peersLock;
  std::condition_variable m_changed;
  std::map<ZarnApplication*, PeerEntry> m_peers;
  std::vector<ZarnApplication*> m_order;
  bool m_stop = false;
  long m_connections = 0;
  long m_activity = 0;  // messages received
  int m_nextIndex = 1;
  zarn_platform::ConsoleWake m_wake;  // set on a stop and by the destructor
  // Set before Start, read by the bus's threads (whose server is already
  // up when they are set).
  std::atomic<bool> m_quiet{false};
  std::atomic<bool> m_refuseDie{false};
  std::atomic<OutputForm> m_form{OutputForm::kText};
  std::atomic<bool> m_timestamps{false};
  std::atomic<long> m_countLimit{0};
  std::vector<std::unique_ptr<Printer>> m_printers;  // application thread only
  int m_nextBinding = 0;                             // application thread only
  std::vector<int> m_live;  // live binding numbers; application thread only
  std::unique_ptr<zarn_platform::ConsoleStopWaiter> m_stopWaiter;  // ended by the destructor
  std::thread m_outputWatcher;                                     // joined by the destructor
  std::unique_ptr<Zarn> m_bus;                                     // declared last: goes first
};

}  // namespace zarn_tool
