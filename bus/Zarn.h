// Zarn: the bus as one application sees it. One object per application on
// the bus: its listening server, its discovery socket, the registry of
// connected peers, its bindings (pattern + callback, numbered from 0 and
// never reused), the message-class filter and the application's callbacks.
//
// Threads. start, stop and GetDomain are called by one thread at a time
// (the application's; a callback may call stop, as it says), and the
// destructor by the thread that made a synchronous bus. Every other public
// operation may be called from any thread, several at once, callbacks of
// this bus included: BindMsg, UnbindMsg, SendMsg (each thread's messages go
// to each peer in the order that thread sent them), SendDirectMsg,
// SendDieMsg, GetApplication, Classes, BindDirectMsg, BindDieMsg, the
// setters and the queries. Peers enter the bus from their reader threads
// (AddApplication, CheckConnected, CheckRegexp, Call...Callback). No lock of
// the bus is held while it calls into the application.
//
// Lifetimes. The bus owns its server, its watcher, every peer it was given
// with AddApplication and the adaptors it makes itself. Callback objects
// stay the application's and must outlive the bus. A peer pointer handed
// to a callback is valid during that call (in synchronous mode during the
// queued call). A peer is deleted only once its reader and writer threads
// have ended, and in synchronous mode only after every queued call naming
// it has been delivered or dropped.
//
// Locks: bus/LockOrder.md names every lock of the library, what it guards
// and the order in which they are taken.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bus/ZarnCallbacks.h"
#include "net/SendBudget.h"
#include "platform/export.h"
#include "platform/lock.h"

class CaptureCheck;
namespace zarn_access {
struct AccessRule;
}
class ZarnApplication;
class ZarnWatcher;
class ZarnSynchroWnd;

class ZARN_EXPORT Zarn {
 public:
  // kDefaultMaxPeerPatterns, kDefaultMaxPeerPatternBytes: the bounds on
  // the patterns one peer may store, until changed by the setters below.
  static const int kDefaultMaxPeerPatterns = 65536;
  static const std::size_t kDefaultMaxPeerPatternBytes = std::size_t(64) << 20;

  // Zarn: name and ready are copied (both non-null, either may be empty;
  // an empty ready message sends none). callback may be null and is not
  // owned. synchronous: application and message callbacks run on the
  // creating thread from its window-message dispatching; one synchronous
  // bus per process at a time. Opens the listening server at once on a
  // port the system chooses, or on the first free one of ZARN_PORT when it
  // is set (see SetServerPorts); on failure traces " Can't Create server
  // %d\n" and GetApplicationPort() is 0 (the bus then has no watcher). A
  // ZARN_PORT that cannot be read is traced "Zarn: ZARN_PORT '<text>'
  // refused: <why>" and counts as such a failure (WSAEINVAL). ZARN_ALLOW,
  // when set, is read as SetAllowedNetworks reads its argument; one that
  // cannot be read is traced "Zarn: ZARN_ALLOW '<text>' refused: <why>;
  // only loopback peers are admitted": none of it applies and only
  // loopback peers are admitted, until SetAllowedNetworks succeeds.
  Zarn(const char* name, const char* ready, ZarnApplicationCallback* callback, bool synchronous);
  // ~Zarn: stop(), then releases the bindings, watcher, server and, in
  // synchronous mode, the marshalling window (queued calls are dropped).
  // Must not run on one of the bus's own threads.
  virtual ~Zarn();

  Zarn(const Zarn&) = delete;
  Zarn& operator=(const Zarn&) = delete;

  // start: joins the bus on domain (null or empty: see GetDomain) by
  // starting discovery. On a started bus discovery is restarted. Does
  // nothing on a bus without server. Application thread.
  void start(const char* domain);
  // stop: stops discovery, closes and releases every peer, all at once:
  // what they had queued goes out for at most 2 s, and stop returns within
  // about 4 s whatever the peers do (at once when they read); the server keeps
  // listening and bindings, classes and callbacks stay, so start rejoins
  // with the same subscriptions. Application thread; from a callback of
  // this bus it works too, the caller's own peer being released later (in
  // synchronous mode from a delivered callback it may wait up to 5 s for
  // readers that are posting meanwhile).
  void stop();

  // GetDomain: a non-null domain replaces the stored one. An empty stored
  // domain is taken from ZARNBUS, else "127.255.255.255:2010"; a domain
  // without ':' becomes that default with a trace line; ":port" gets the
  // default address in front. Returns the stored domain, valid until the
  // domain changes or the bus goes.
  const char* GetDomain(const char* domain);
  // GetApplicationPort: the server's TCP port, 0 when it could not be made.
  unsigned int GetApplicationPort();

  // AddApplication: takes ownership of a new connected, connecting or
  // accepted peer, first releasing closed peers whose threads have ended;
  // gives it the bus's send budget and introduction deadline and queues
  // the bus's introduction on it. Any thread.
  void AddApplication(ZarnApplication* peer);
  // RemoveApplication: takes peer out of the registry, closes it and
  // deletes it (also when it was not registered); null is ignored. When
  // called from the peer's own callback it is closed now and deleted later.
  void RemoveApplication(ZarnApplication* peer);
  // GetApplication: the first open peer (registry order) whose name equals
  // name exactly, or null. The returned peer is kept from being released
  // until stop(), RemoveApplication(peer) or destruction, whichever comes
  // first; it may close meanwhile (sends to it then go nowhere). Any
  // thread.
  ZarnApplication* GetApplication(const char* name);
  // CheckConnected: true when another open registered peer leads to the
  // same application as peer (SameApplication); false when peer has not
  // announced its port. Reader threads.
  bool CheckConnected(ZarnApplication* peer);

  // Classes: sets the message-class filter. The names are copied; a
  // negative count refuses every anchored pattern, 0 accepts all. Applies
  // to patterns that peers send from then on. Any thread.
  void Classes(int count, const char** list);
  // CheckPattern: compiles pattern (case matters, as for every binding)
  // with the bus's pattern engine and tells whether a peer would accept
  // it. True when it compiles (error, if given, is emptied); else false
  // with error, if given, set to the engine's text, the one a peer puts
  // after "' error " in its "Error can't compile regexp '" reply. A null
  // pattern is taken as empty. Any thread; touches no bus.
  static bool CheckPattern(const char* pattern, std::string* error);

  // CheckRegexp: true when the filter accepts a pattern a peer sent.
  bool CheckRegexp(const char* regexp);

  // SetMaxPeerPatterns: the most patterns one peer may store (any pattern
  // numbers from 0 up); an AddRegexp past it is refused with Error id 3
  // "Error regexp id <n> over the bound of <count> patterns" and a trace
  // line. Applies to patterns stored from then on. Any thread.
  void SetMaxPeerPatterns(int count) { m_maxPeerPatterns.store(count); }
  int GetMaxPeerPatterns() const { return m_maxPeerPatterns.load(); }
  // SetMaxPeerPatternBytes: the most bytes the patterns of one peer may
  // take, counted as 8 bytes per byte of pattern text (the text and the
  // program compiled from it); past it, Error id 3 "Error regexp id <n> over
  // the bound of <bytes> bytes of patterns" and a trace line. Any thread.
  void SetMaxPeerPatternBytes(std::size_t bytes) { m_maxPeerPatternBytes.store(bytes); }
  std::size_t GetMaxPeerPatternBytes() const { return m_maxPeerPatternBytes.load(); }

  // SetCheckCaptures: with check on (off by default: the protocol trusts
  // the publisher), an incoming Msg whose arguments cannot be the captures
  // of the bound pattern (too few or too many for its groups, or one that
  // its group's sub-pattern cannot match whole) is dropped with the trace
  // line "Zarn: Msg for binding <n> dropped, its <k> arguments cannot be
  // captures of its pattern". Any thread; applies to Msg lines handled
  // from then on.
  void SetCheckCaptures(bool check) { m_checkCaptures.store(check); }

  // BindDirectMsg: sets the direct-message callback (null removes it),
  // called on the reader thread of the peer that sent it, in both modes.
  // Not owned. Any thread.
  void BindDirectMsg(ZarnDirectMessageCallback* callback);
  // BindDieMsg: sets the die callback (null removes it). Without one, a
  // Die from any peer ends the process with exit status -1; with one, the
  // process ends only when it returns true. A die request it refuses is
  // traced "Zarn: die request from <name> at <address>:<port> refused by
  // the die callback". Called on the peer's reader thread, in both modes.
  // Not owned. Any thread.
  void BindDieMsg(ZarnDieCallback* callback);

  // Call...Callback: called by a peer's reader thread as it decodes lines.
  void CallApplicationConnectedCallback(ZarnApplication* peer);
  void CallApplicationDisconnectedCallback(ZarnApplication* peer);
  // CallMessageCallback: nothing for a removed binding or an id the bus
  // never gave.
  void CallMessageCallback(ZarnApplication* peer, int id, int argc, const char** argv);
  void CallDirectMessageCallback(ZarnApplication* peer, int id, const char* text);
  // CallDieCallback: the die callback's answer, true when none is set.
  bool CallDieCallback(ZarnApplication* peer, int id, const char* text);

  // BindMsg: binds regexp with callback (not owned; null binds a pattern
  // that calls nothing) and sends AddRegexp to every peer. Returns the
  // binding number, or -1 with a trace line when the pattern cannot be
  // carried by the line protocol (too long, or holds LF). Any thread.
  int BindMsg(const char* regexp, ZarnMessageCallback* callback);
  // BindMsg: the same with the pattern given as a printf format; -1 with a
  // trace line when the expanded text passes 4095 characters.
  int BindMsg(ZarnMessageCallback* callback, const char* format, ...) ZARN_PRINTF(3, 4);
  // UnbindMsg: removes binding id (its callback is not deleted) and sends
  // RemoveRegexp to every peer; the number is never given again. An id
  // the bus never gave is ignored. Any thread.
  void UnbindMsg(int id);
  // SendMsg: publishes the printf-expanded message; returns the number of
  // Msg lines queued over all open peers, leaving out a connection given
  // up for a duplicate (the peer gets it through the one kept). A text
  // past 4095 characters is not sent (0, with a trace line). Any thread,
  // several at once; the lines go out on the peers' writer threads.
  int SendMsg(const char* format, ...) ZARN_PRINTF(2, 3);
  // SendDirectMsg: sends DirectMsg(id, text) to peer only; nothing when
  // peer is not an open registered peer of this bus. To a connection given
  // up for a duplicate it goes through the one kept instead. Any pointer is
  // safe. Any thread.
  void SendDirectMsg(ZarnApplication* peer, int id, const char* text);
  // SendDieMsg: sends Die to peer only; same conditions.
  void SendDieMsg(ZarnApplication* peer);

  // SetAllowedNetworks: the networks whose peers the bus admits, as text
  // ("10.0.0.0/8 192.168.1.0/24": A.B.C.D/N or A.B.C.D entries separated
  // by blanks, tabs or commas). Loopback peers are always admitted. With a
  // non-empty list, a connection from any other address is closed at the
  // accept, before anything is read from it ("Connexion refused from
  // <address>:<port>: not in the allowed networks"), and an announcement
  // from one is ignored (" Announcement of <address>:<port> ignored: not
  // in the allowed networks"). An empty or null list leaves the domain to
  // decide: a domain whose addresses are all loopback ones admits loopback
  // peers only ("...: the domain serves this host only"), any other
  // (broadcast or multicast networks) every address. A list that cannot be
  // read is refused whole: false, the trace line "Zarn::SetAllowedNetworks
  // '<text>' refused: <why>", and the list in force stays. Connections
  // already open are kept. Any thread.
  bool SetAllowedNetworks(const char* networks);
  // CheckAllowedNetworks: whether SetAllowedNetworks would take networks;
  // else false with error (if given) saying why. Touches no bus.
  static bool CheckAllowedNetworks(const char* networks, std::string* error);

  // SetServerPorts: reopens the listening server on the first port that
  // is free from ports, "PORT" or "FIRST-LAST" (1 to 65535); null or
  // empty: a port the system chooses. True when the server listens again
  // (GetApplicationPort() tells where). When no port of the range is
  // free: " Can't Create server %d\n" with the socket error, false, and
  // the bus is left without server, as when the constructor fails (start
  // does nothing) until a later call succeeds. A text that cannot be read:
  // false with "Zarn::SetServerPorts '<text>' refused: <why>", the server
  // unchanged; the same on a started bus ("... refused: the bus is
  // started, stop it first"), whose peers know its port. Application
  // thread; connections the old server accepted stay.
  bool SetServerPorts(const char* ports);
  // CheckServerPorts: whether SetServerPorts would read ports; else false
  // with error (if given) saying why. Touches no bus.
  static bool CheckServerPorts(const char* ports, std::string* error);

  // SetConnectTimeout: how long a connect made for an announcement may take
  // (default 3000 ms) before it is given up; two crossing connections are
  // told from a newcomer to an established link by this bound too. At
  // least 1. Any thread; applies to connects started after it.
  void SetConnectTimeout(unsigned ms);

  // SetIntroductionTimeout: how long a connection may take to finish its
  // introduction (the peer's EndSubscriptions) before it is closed with a
  // trace line; default 10000 ms, at least 1. Any thread; applies to
  // connections registered after it.
  void SetIntroductionTimeout(unsigned ms);
  // SetMaxConnections: the most peer connections the bus holds at once
  // (default: half the open-file limit less 64 for the application, at
  // least 8, at most 4096; each connection takes two descriptors and two
  // threads). Past it an incoming connection is accepted and closed at
  // once with a trace line, and an announcement is dropped with one. At
  // least 1. Any thread.
  void SetMaxConnections(unsigned count);
  // SetSendQueueMemoryLimit: the bound on the bytes queued and not yet sent
  // over all of the bus's connections together (default 256 MiB); past it
  // the connection holding the most is closed as a slow consumer. At least
  // 1. Any thread.
  void SetSendQueueMemoryLimit(std::size_t bytes);

  // GetReadyMessage: the ready message, sent to each peer once its initial
  // patterns are in (through those patterns only). Empty means none.
  const char* GetReadyMessage() const { return m_ready.c_str(); }

  // Queries on the library and on the peers, answered without sending.
  // GetVersion: the library's version ("MAJOR.MINOR.PATCH"), a static text.
  // Any thread; touches no bus.
  static const char* GetVersion();
  // CountMatchingPeers: how many peers a publish of message reaches now,
  // counting only open, introduced peers (initial patterns in, reported or
  // being reported connected; a connection given up for a duplicate not
  // counted): those with at least one pattern matching it, matched as
  // SendMsg does but sending nothing and counting no used-up budget
  // against a pattern. A null message counts none. Any thread; the
  // registry lock is held only to take the peers. A peer counts from the
  // moment its connected callback is called.
  int CountMatchingPeers(const char* message);
  // GetPeerPatterns: the patterns peer has bound (ZarnApplication::
  // GetPatterns) into out, when peer is an open registered peer of this
  // bus; else false with out emptied. Safe with a pointer the bus may
  // have released. Any thread.
  bool GetPeerPatterns(ZarnApplication* peer, std::vector<std::pair<int, std::string>>& out);
  // PeerInfo: what names one peer, copied: its application name, its
  // remote IPv4 address as dotted text and the bus port it announced.
  struct PeerInfo {
    std::string name;
    std::string host;
    unsigned port;
  };
  // GetPeers: the peers CountMatchingPeers would count (open and
  // introduced), in registry order, as copies that stay the caller's.
  // Any thread; the registry lock is held only to take the peers.
  std::vector<PeerInfo> GetPeers();

 private:
  friend class ZarnApplication;
  friend class ZarnWatcher;

  void SendSubscriptions(ZarnApplication* peer);
  // IdentifyApplication: records the port a peer announced and, atomically
  // with it, settles which of two connections to that application stays.
  // Returns the one to refuse, or null. Two connections opened the same way
  // (both by this bus, or both by the peer): the one identified second.
  // Crossing connections (one opened each way): both buses keep the one
  // opened by the bus whose (address, listening port) is lower, so when
  // that is the newer, the older is refused instead; it is given up
  // without a disconnection report, its patterns go to the newer, and it
  // is counted (Acquire) until the caller has refused it and released it.
  // The one refused at a crossing is drained (drain set: the caller
  // calls GiveUp, see ZarnApplication), holding a count on the one kept,
  // which waits for it. Only at the crossing moment: a connection already
  // introduced and registered more than the connect time-out before the
  // newcomer is kept, and the newcomer refused and closed (drain false),
  // as is the second of two connections opened the same way.
  ZarnApplication* IdentifyApplication(ZarnApplication* peer, int port, bool& drain);
  // ReleasePeer: deletes a peer whose threads have ended (synchronous mode:
  // once the calls queued before have gone), first letting go of the one
  // kept instead of it, if it was given up for a duplicate.
  void ReleasePeer(ZarnApplication* peer);
  // Acquire / Release: one count on the peer per holder (see the peer's
  // m_refs); the release that drops the last one frees the peer through
  // ReleasePeer. Acquire under the registry lock, or holding a count
  // already; Release never under it.
  void Acquire(ZarnApplication* peer);
  void Release(ZarnApplication* peer);
  // AcquireOpenPeers: the registered peers still open and not given up,
  // each acquired (the caller releases them), taken under the registry
  // lock, which is not held on return.
  std::vector<ZarnApplication*> AcquireOpenPeers();
  // AccessRefusal: null when the bus admits a peer at address (host
  // order), else why not (a static text). Reader threads.
  const char* AccessRefusal(std::uint32_t address);
  // SetLoopbackDomain: whether the domain now in force has loopback
  // addresses only (the watcher's start, the constructor).
  void SetLoopbackDomain(bool loopback);
  // OpenServer: makes a new server listening on the first free port from
  // first to last (first 0: one the system chooses; none when
  // !portsRead: ZARN_PORT could not be read), replacing the one there was
  // (closed first, so that its port may be taken again), and makes or
  // deletes the watcher to match. The new application port, or 0 with the
  // trace line of a server that cannot be created. Application thread.
  unsigned OpenServer(unsigned first, unsigned last, bool portsRead);
  // DomainInForce: the domain start(null) would settle now, without
  // settling it.
  std::string DomainInForce() const;
  // Admission: whether one more connection may be made or accepted.
  enum class Admission { Admitted, TooManyConnections, TooManyConnects };
  // Admit: sweeps closed peers, then tells whether one more connection
  // fits under the bound; forAnnouncement: also under the bound on
  // connections made for announcements and not yet introduced.
  Admission Admit(bool forAnnouncement);
  // PublishPeers: the registry as publishes take it: the peers, one count
  // on each, let go when the last holder drops it (never under the
  // registry lock). Made by the first publish after the registry changed.
  struct PublishPeers;
  // PeersChanged: the registry changed: the publishes' copy is stale, and
  // goes into stale, which the caller drops once the lock is left.
  // Registry lock held.
  void PeersChanged(std::shared_ptr<const PublishPeers>& stale);
  // SweepClosed: takes out closed registered peers whose threads have
  // ended, into done, for the registry's Release once the lock is left,
  // and the publishes' copy into stale when that changed the registry.
  // Registry lock held.
  void SweepClosed(std::vector<ZarnApplication*>& done, std::shared_ptr<const PublishPeers>& stale);
  // ClosePeers: closes the peers all at once, what they had queued going
  // out until one flush deadline, and waits for their threads until one
  // end deadline: bounded in total whatever the peers do. The caller holds
  // a count on each. Registry lock not held.
  void ClosePeers(const std::vector<ZarnApplication*>& peers);
  bool IsRegistered(ZarnApplication* peer);  // registry lock held
  // SendTarget: where a line for peer goes (SendDirectMsg), or null.
  // Registry lock held.
  ZarnApplication* SendTarget(ZarnApplication* peer);
  int Bind(const char* regexp, ZarnMessageCallback* callback);

  int m_nextBinding;                    // guarded by m_registryLock
  std::atomic<unsigned int> m_appPort;  // set in the constructor (the server may already run)
  std::string m_ready;                  // set in the constructor only
  bool m_synchronous;                   // set in the constructor only
  ZarnApplication* m_server;            // owned; application thread only
  ZarnWatcher* m_watcher;               // owned; application thread only
  bool m_started;                       // application thread only
  ZarnDieCallback* m_dieCallback;       // not owned; m_bindLock
  ZarnDirectMessageCallback* m_directCallback;  // not owned; m_bindLock
  ZarnApplicationCallback* m_appCallback;  // constructor only; adaptor owned in synchronous mode
  ZarnApplicationCallback* m_appAdaptor;   // owned synchronous adaptor, or null
  ZarnSynchroWnd* m_synchroWnd;            // owned in synchronous mode, else null
  std::string m_domain;                    // application thread only
  std::string m_name;                      // set in the constructor only

  // Guards m_peers, m_publishPeers, m_held, m_nextBinding, every peer's m_registeredAt,
  // and the binding fan-outs and introductions as a whole (so each peer
  // gets its introduction before any later binding line). Publishing holds
  // it only to take the open peers, counted (m_publishPeers) so that none
  // is freed meanwhile. Never held while calling into the application or
  // posting to the marshalling window. Taken before m_bindLock, a peer's
  // locks and a socket's send lock; never taken while holding one of those.
  zarn_platform::CriticalSection m_registryLock;
  // The registry, in order of addition; one count on each. A closed peer
  // stays until its threads have ended (skipped by every walk meanwhile).
  std::vector<ZarnApplication*> m_peers;
  // m_peers as publishes take it, so that a publish counts each peer it
  // sends to with one count for all of them; null once m_peers changed.
  std::shared_ptr<const PublishPeers> m_publishPeers;
  // Peers GetApplication returned, one count on each until stop(),
  // RemoveApplication or destruction.
  std::vector<ZarnApplication*> m_held;
  // Takeovers of a duplicate so far (ZarnApplication::m_switchedAt).
  unsigned long m_switches = 0;
  // Bound on a connect made for an announcement, and the crossing moment
  // of the duplicate tie-break. Any thread.
  std::atomic<unsigned> m_connectTimeoutMs{3000};
  std::atomic<unsigned> m_introTimeoutMs{10000};  // SetIntroductionTimeout; any thread
  std::atomic<unsigned> m_maxConnections;         // SetMaxConnections; any thread
  // Every peer's send queue charges it; it outlives them (the destructor
  // frees or lets go of every peer before it goes). Guards itself.
  SendBudget m_sendBudget;

  // Guards the binding tables, the class filter and the two callback
  // pointers above, which reader threads read. Innermost of the bus's
  // locks; held only to copy or change them.
  zarn_platform::CriticalSection m_bindLock;
  std::vector<std::string> m_bindPatterns;            // index = binding number; "" when removed
  std::vector<ZarnMessageCallback*> m_bindCallbacks;  // index = binding number; null when removed
  std::vector<ZarnMessageCallback*> m_ownedAdaptors;  // synchronous adaptors, removed or not
  int m_classCount;
  std::vector<std::string> m_classes;

  // Guards m_access, read by the server's and the watcher's readers and
  // changed by the setters. Taken alone, held only to copy or change it.
  std::mutex m_accessLock;
  std::unique_ptr<zarn_access::AccessRule> m_access;  // made in the constructor

  // Settings read by reader and publishing threads.
  std::atomic<int> m_maxPeerPatterns{kDefaultMaxPeerPatterns};
  std::atomic<std::size_t> m_maxPeerPatternBytes{kDefaultMaxPeerPatternBytes};
  std::atomic<bool> m_checkCaptures{false};
  // index = binding number; made when first needed with checking on, null
  // when not yet made or removed; m_bindLock
  std::vector<std::shared_ptr<const CaptureCheck>> m_bindChecks;
};
