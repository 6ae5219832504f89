// ZarnApplication: one end of the link between two buses, one object per
// TCP connection to one peer application; also, in server form, the bus's
// listening socket, which makes a new ZarnApplication for each connection
// it accepts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/BufferedSocket.h"
#include "platform/export.h"
#include "platform/lock.h"

class PeerPatterns;
class PublishMatches;
struct SharedMsgLine;
class Zarn;

// ZarnApplication: owned by its bus once handed to AddApplication (the
// server by the bus that made it); does not own the bus. It owns the
// compiled patterns its peer sent. Hooks run on the connection's reader
// thread; SendMsg may be called on any thread. Destruction is the bus's:
// only once the reader and writer threads have ended.
class ZARN_EXPORT ZarnApplication : public CBufferedSocket {
 public:
  // MsgType: the type field of a protocol line.
  enum MsgType {
    Quit = 0,
    AddRegexp = 1,
    Msg = 2,
    Error = 3,
    RemoveRegexp = 4,
    EndSubscriptions = 5,
    StartSubscriptions = 6,
    DirectMsg = 7,
    Die = 8
  };

  // ZarnApplication: no socket yet; name "Unknown", port 0, no patterns.
  explicit ZarnApplication(Zarn* bus);
  // ~ZarnApplication: releases the patterns and closes the socket if open.
  // It does not leave its bus's registry.
  ~ZarnApplication() override;

  ZarnApplication(const ZarnApplication&) = delete;
  ZarnApplication& operator=(const ZarnApplication&) = delete;

  // Create (server form): listens on a port the system chooses (any local
  // address, backlog SOMAXCONN, so that many buses starting at once are not
  // left to retransmit their connects), traces " TCP %s:%d\n" and returns the port; 0
  // when a step failed.
  unsigned Create();
  // Create (server form, fixed ports): listens on the first port from
  // first to last that can be bound (any local address; a port whose
  // earlier connections linger may be taken again, one another socket
  // listens on may not), traces " TCP %s:%d\n" and returns it; 0 when
  // none could be bound, with the last bind's socket error. first 0: as
  // Create().
  unsigned Create(unsigned first, unsigned last);
  // Create (client form): starts connecting to host (dotted address or
  // name) at port and returns at once; the attempt is bounded by the bus's
  // connect time-out (Zarn::SetConnectTimeout). The outcome is not
  // reported: a failed attempt leaves the object closed (no hook called on
  // it), so a bus given it skips it and releases it with its closed peers.
  // Lines queued meanwhile go out once the connection is made.
  void Create(const char* host, unsigned& port);

  // SendMsg: queues the line "type id STX arg LF" for the writer (arg null
  // means none). A line that would pass the framing limit, or an argument
  // holding LF, is not sent (trace line). Any thread; never waits for the
  // network.
  void SendMsg(MsgType type, int id, const char* arg);
  // SendMsg: publishes message to this peer: one Msg line per pattern of
  // the peer that matches it, in increasing pattern number, carrying the
  // captures. Returns how many lines were queued; a line that would pass
  // the framing limit, or with a capture holding an ETX, is not sent and
  // not counted (trace line). All the peer's patterns share one work
  // budget per message: the pattern that uses it up is reported to the
  // peer (Error id 3 "Error regexp id <n> over the work budget of one
  // message", traced) and the later ones are not tried; after
  // PeerPatterns::kExhaustionsBeforeDrop such messages the pattern is
  // dropped (Error id 3 "Error regexp id <n> dropped after <k> messages
  // over the work budget", traced). Holds no lock while matching.
  int SendMsg(const char* message);

  // GetName: the name the peer announced, "Unknown" before; the text stays
  // valid while the object lives unless the peer introduces itself again.
  const char* GetName();
  // GetBus: the bus this peer belongs to.
  Zarn* GetBus();
  // SameApplication: non-zero when both connections reach the same remote
  // host (dotted text) and their peers announced the same non-zero port.
  int SameApplication(ZarnApplication* other);
  // IsConnected: the peer's initial patterns are in and the application
  // knows the peer as connected (reported through this connection, or
  // through a duplicate connection that this one took over).
  bool IsConnected() const { return m_connected.load(); }
  // GetAppPort: the listening port the peer announced, 0 until then.
  int GetAppPort() const { return m_appPort.load(); }

  // Queries on the peer's patterns, answered without sending.
  // GetPatterns: the numbers and texts of the patterns the peer has bound,
  // in increasing number, into out (replacing what it held); empty once
  // the connection closed. Any thread, while the peer is valid.
  void GetPatterns(std::vector<std::pair<int, std::string>>& out);
  // MatchesAny: true when one of the peer's patterns matches message,
  // matched as SendMsg does (one work budget for all of them) but sending
  // nothing and counting no abandoned match against a pattern. Any thread.
  bool MatchesAny(const char* message);

  // OnAccept: listening object's reader thread; accepts one connection
  // into a new peer and hands it to the bus. A connection from an address
  // the bus does not admit (Zarn::SetAllowedNetworks) is closed at the
  // accept, before anything is read from it, with the trace line
  // "Connexion refused from <address>:<port>: <reason>".
  void OnAccept(int errorCode) override;
  // OnClose: the peer closed the connection (or sent Quit): trace line,
  // disconnected callback if it had been reported connected, patterns
  // released, socket closed. The object stays with the bus until released.
  void OnClose(int errorCode) override;
  // OnReceive: decodes one protocol line and acts on it. A bad line is
  // answered with an Error and closes the connection. An AddRegexp takes
  // any number from 0 up; a negative one is answered with Error id 3
  // "Error regexp id <n> out of range 0..2147483647", and one that would
  // take the peer past the bus's bounds on its patterns (count, or bytes:
  // Zarn::SetMaxPeerPatterns, SetMaxPeerPatternBytes) with Error id 3
  // "Error regexp id <n> over the bound of <m> patterns" or "... of <m>
  // bytes of patterns"; either stores nothing. A Die
  // that the bus's die callback allows (or with none set) ends the process
  // with exit status -1.
  void OnReceive(char* line) override;
  using CBufferedSocket::OnReceive;
  // OnLineTooLong: an incoming line past the framing limit is answered
  // with the Error of a bad line, and the connection closed.
  void OnLineTooLong() override;
  // OnDeadline: the introduction was not finished within the bus's bound
  // (Zarn::SetIntroductionTimeout): trace line
  // "Quitting introduction not finished in time  %s:%u\n", then closed.
  void OnDeadline() override;

 private:
  // ListenAndTrace: the servers' last steps: listens (backlog SOMAXCONN),
  // traces " TCP %s:%d\n" and returns the port; 0 when listening failed.
  unsigned ListenAndTrace();
  friend class Zarn;
  friend class ZarnWatcher;

  // Marks the peer registered by the bus (its introduction is queued);
  // the reader handles no line before that, so nothing it answers can
  // overtake the introduction. Registry lock held.
  void MarkRegistered();
  // WaitRegistered: reader thread; until the gate opens, at most 5 s (a
  // peer never handed to a bus).
  void WaitRegistered();
  void ReplyAndClose(const char* errorText);

  // Giving up a duplicate. Two crossing connections to one application are
  // settled alike on both sides; the one given up (G) is not closed at
  // once but drained, so that nothing the peer sent on it before it
  // switched is lost or overtaken:
  //  - G still delivers the peer's Msg, DirectMsg and Die lines until the
  //    peer's own "already connected" Error comes on it (its last line
  //    there), the peer closes it, or kDrainMs pass; then G closes itself
  //    on its reader (DrainEnded on the one kept). The peer's AddRegexp and
  //    RemoveRegexp on G change G's patterns, unanswered; other lines are
  //    ignored. The peer's EndSubscriptions on G, when not yet reported,
  //    reports the peer through the one kept (ReportAhead), which takes G's
  //    patterns again first, before any message drained.
  //  - The one kept (K) delivers no Msg, DirectMsg or Die until every
  //    duplicate given up for it has drained, waiting at most kDrainMs +
  //    kDrainSlackMs.
  //  - K starts with G's patterns when it takes over from G (PeerPatterns::
  //    Inherit), its own AddRegexp and RemoveRegexp applying on top.
  //  - Publishing: G's Error is queued only once the publishes under way on
  //    G have queued their lines (counted by PeerPatterns::EnterPublish), so each of
  //    them is before it. A publish that collected G before the switch and
  //    comes to it after sends through K instead (G keeps a count on K until
  //    G is freed), and skips K if it collected K too and K took over since
  //    (K's m_switchedAt, looked at after K's snapshot): each message goes
  //    once, on G before the Error or on K. Direct messages to G go to K.
  static constexpr unsigned kDrainMs = 2000;
  static constexpr unsigned kDrainSlackMs = 1000;
  // GiveUp: G, after IdentifyApplication gave it up (any reader thread, no
  // lock held): waits for the publishes under way on G, queues the
  // "already connected" Error, and starts the drain's bound.
  void GiveUp();
  // DrainLine: a line that came on G once given up.
  void DrainLine(char* line);
  // FinishDrain: G's reader; closes G (what it queued goes out first).
  void FinishDrain();
  // NotifyKept: G's drain is over (once); tells K.
  void NotifyKept();
  // DrainEnded: K; one duplicate fewer to wait for. Any thread.
  void DrainEnded();
  // WaitDrained: K's reader, before a Msg, DirectMsg or Die.
  void WaitDrained();
  // StopWaiting: the bus closes the connection; K waits no more.
  void StopWaiting();
  // LeavePublish: a publish on this connection, counted in count by its
  // patterns' EnterPublish (which also holds the table it matches), has
  // queued its lines; wakes a GiveUp waiting for the last one.
  void LeavePublish(unsigned count);
  // Publish: SendMsg(matches.Message()), reusing what matches knows of
  // it from the other peers, for a publish that collected this
  // connection when the bus had made collectedAt takeovers: nothing when
  // it took over from a duplicate since (the duplicate, collected too,
  // carries the message). shared: the line kept for peers binding the
  // same text, for a publish to many peers; null otherwise.
  int Publish(PublishMatches& matches, SharedMsgLine* shared, unsigned long collectedAt);
  // LowerThanPeer: true when this side's identity (the connection's local
  // IPv4 address, then ownPort) is below the peer's (remote address, then
  // the port it announced). Both ends of a connection get opposite answers.
  bool LowerThanPeer(unsigned ownPort);
  // TakeOver: marks older, a duplicate of this connection, as given up for
  // this one, which takes its patterns. Returns whether older had reported
  // the peer connected: this connection then carries that report on
  // instead of making another. Registry lock held.
  bool TakeOver(ZarnApplication* older);
  // ClaimReport: false once the connection was given up (it then reports
  // nothing); otherwise true, marks the peer reported, and alreadyReported
  // tells whether that was done before (here, or inherited by TakeOver).
  bool ClaimReport(bool& alreadyReported, bool& readyOwed);
  // ReportAhead: K, when the duplicate given up for it (drained) has the
  // peer's EndSubscriptions before K has: true when the peer is to be
  // reported connected now (through K, which then reports it no more but
  // still sends the ready message at its own EndSubscriptions); K then has
  // the patterns the peer's introduction brought on drained, where K has
  // none of its own under their numbers. The peer's messages drained from
  // the duplicate come after the report.
  bool ReportAhead(ZarnApplication& drained);
  void HandleAddRegexp(int id, const char* pattern);
  void HandleRemoveRegexp(int id);
  // StoreDrainedPattern: an AddRegexp on G once given up: stored when it
  // would be stored on a connection in use, never answered.
  void StoreDrainedPattern(int id, const char* pattern);
  // HandleDie: the die callback decides; without one, or when it allows,
  // the process ends with exit status -1.
  void HandleDie(int id, const char* text);
  void ReleasePatterns();
  // RemoteAddress: the peer's address as kept at registration, else as the
  // socket gives it now.
  void RemoteAddress(std::string& address, unsigned& port);

  std::atomic<int> m_appPort;     // announced listening port; 0 until known
  std::string m_appName;          // guarded by m_infoLock (written on the reader thread)
  std::atomic<bool> m_connected;  // set once, on the reader thread
  bool m_outgoing;                // opened by this bus (client form); set before the threads run
  bool m_fromAnnouncement;        // made by the watcher; set before registration
  // Guards m_reported and m_givenUp, so that a connection is either given
  // up before it reports its peer connected, or reports it and hands the
  // report on. Takes only the patterns' lock (ReportAhead); never held
  // while calling into the application.
  std::mutex m_reportLock;
  bool m_reported;              // the application was told the peer is connected
  bool m_readyOwed = false;     // reported ahead by a duplicate (ReportAhead); ready not sent
  std::atomic<bool> m_givenUp;  // a duplicate kept instead of this one; read unlocked
  Zarn* m_bus;                  // not owned
  // The peer's patterns by number, with their own short lock (innermost,
  // never held while matching or sending). Changed on the reader thread,
  // matched by publishing threads on snapshots. Made by the constructor.
  std::unique_ptr<PeerPatterns> m_regexps;
  zarn_platform::CriticalSection
      m_infoLock;             // guards m_appName, m_peerAddress, m_peerPort; innermost
  std::string m_peerAddress;  // remote address kept at registration
  unsigned m_peerPort;

  // One count per holder: the registry (the count a new object starts
  // with, handed over by AddApplication), the publishes' copy of the registry, the bus's
  // GetApplication list, a duplicate being refused. The holder that drops
  // it to 0 frees the peer (Zarn::Release); the registry lets go only once
  // the threads have ended, so every release after it frees a quiet peer.
  std::atomic<int> m_refs;
  // The drain of a duplicate: see GiveUp.
  std::atomic<ZarnApplication*> m_keptBy{
      nullptr};  // G: K, counted; set under the registry lock, let go by Zarn::ReleasePeer
  std::atomic<bool> m_redirect{false};  // G: late publishes go to K (K took over from G)
  // K: the bus's count of takeovers when K took over (0: never); a publish
  // that collected before it skips K. Written under the registry lock.
  std::atomic<unsigned long> m_switchedAt{0};
  std::atomic<bool> m_publishClosed{false};  // G: no more publishes on it
  // Guards the five below; taken under the registry lock and by
  // publishers, holding nothing else; takes nothing.
  std::mutex m_drainLock;
  std::condition_variable m_drainCond;  // publishes ended, a duplicate drained
  // K: duplicates given up for it and not yet drained; changed under the
  // lock, read without it on each Msg line.
  std::atomic<int> m_drainsPending{0};
  bool m_errorQueued = false;  // G: our "already connected" is queued
  bool m_peerGaveUp = false;   // G: the peer's "already connected" came
  bool m_drainOver = false;    // G: NotifyKept done

  // When the bus registered the connection; registry lock.
  std::chrono::steady_clock::time_point m_registeredAt;

  // OpenGate: lets the reader handle lines (registration, or a close that
  // makes registration moot). Any thread.
  void OpenGate();
  std::mutex m_gateLock;  // guards m_registered; taken under the bus's registry lock, innermost
  std::condition_variable m_gateCond;  // m_registered set
  bool m_registered;
  std::atomic<bool> m_gateOpen;  // fast path of the gate
};
