#include "bus/Zarn.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "bus/CaptureCheck.h"
#include "bus/NetworkList.h"
#include "bus/PeerPatterns.h"
#include "bus/Protocol.h"
#include "bus/SharedMsgLine.h"
#include "bus/ZarnApplication.h"
#include "bus/ZarnDomain.h"
#include "bus/ZarnWatcher.h"
#include "platform/limits.h"
#include "platform/socket.h"
#include "platform/trace.h"
#include "regexp/Regexp.h"
#include "synchro/ZarnSynchroWnd.h"

namespace {

// ExpandStrings: format expanded into out[0, size) as vsnprintf would, when
// it converts nothing but %s of non-null strings and %%, and fits; its
// length in *n. False otherwise (args is then spent: the caller expands a
// copy). A publish's text usually has this form, and copying its pieces
// costs a fraction of vsnprintf's general path.
bool ExpandStrings(char* out, std::size_t size, const char* format, va_list args, std::size_t* n) {
  std::size_t used = 0;
  for (const char* f = format;;) {
    const char* percent = std::strchr(f, '%');
    const std::size_t literal = percent ? static_cast<std::size_t>(percent - f) : std::strlen(f);
    if (literal >= size - used) return false;
    std::memcpy(out + used, f, literal);
    used += literal;
    if (percent == nullptr) break;
    if (percent[1] == '%') {
      if (used + 1 >= size) return false;
      out[used++] = '%';
    } else if (percent[1] == 's') {
      const char* text = va_arg(args, const char*);
      if (text == nullptr) return false;
      const std::size_t length = std::strlen(text);
      if (length >= size - used) return false;
      std::memcpy(out + used, text, length);
      used += length;
    } else {
      return false;
    }
    f = percent + 2;
  }
  out[used] = '\0';
  *n = used;
  return true;
}

const char kDefaultDomain[] = "127.255.255.255:2010";
const char kDefaultAddress[] = "127.255.255.255";

// How long the bus waits, once for all, for closed peers' threads when it
// is destroyed (readers still inside application callbacks).
const unsigned kPeerEndWaitMs = 6000;
// Closing peers: what they had queued may go out for this long, and their
// threads get this long to end, both counted once for all of them.
const auto kCloseFlush = std::chrono::milliseconds(2000);
const auto kCloseEnd = std::chrono::milliseconds(4000);
// Connections made for announcements and not yet introduced, at most.
const unsigned kMaxConnectsInProgress = 64;

unsigned DefaultMaxConnections() {
  const unsigned limit = zarn_platform::OpenFileLimit();
  const unsigned count = limit > 80 ? (limit - 64) / 2 : 8;
  return std::min(count, 4096u);
}

typedef std::lock_guard<zarn_platform::CriticalSection> Hold;

// SettleDomain: domain (not empty) as the bus takes it: the default when
// it has no ':' (traced when trace), the default address before a ':'
// that comes first.
std::string SettleDomain(std::string domain, bool trace) {
  const std::string::size_type colon = domain.rfind(':');
  if (colon == std::string::npos) {
    domain = kDefaultDomain;
    if (trace) ZarnTrace(" Missing ':' in domain list using default domain %s\n", domain.c_str());
  } else if (colon == 0) {
    domain.insert(0, kDefaultAddress);
  }
  return domain;
}

// Releases a peer of a synchronous bus from the marshalling queue: queued
// in order after every call that names the peer, so the peer is deleted
// only once those have been delivered or dropped.
class PeerRelease : public ZarnSynchroCallback {
 public:
  explicit PeerRelease(ZarnApplication* peer) : m_peer(peer) {}
  ~PeerRelease() override { delete m_peer; }
  void Deliver() override {}

 private:
  ZarnApplication* m_peer;  // owned
};

}  // namespace

// On cache lines of its own: every publish changes its count, and a
// neighbour that a writer thread changes would take the line away.
struct alignas(64) Zarn::PublishPeers {
  explicit PublishPeers(Zarn& bus) : bus(bus) {}
  ~PublishPeers() {
    for (ZarnApplication* peer : peers) bus.Release(peer);
  }
  PublishPeers(const PublishPeers&) = delete;
  PublishPeers& operator=(const PublishPeers&) = delete;
  Zarn& bus;
  std::vector<ZarnApplication*> peers;  // one count on each
};

Zarn::Zarn(const char* name, const char* ready, ZarnApplicationCallback* callback, bool synchronous)
    : m_nextBinding(0),
      m_appPort(0),
      m_synchronous(synchronous),
      m_server(nullptr),
      m_watcher(nullptr),
      m_started(false),
      m_dieCallback(nullptr),
      m_directCallback(nullptr),
      m_appCallback(nullptr),
      m_appAdaptor(nullptr),
      m_synchroWnd(nullptr),
      m_maxConnections(DefaultMaxConnections()),
      m_classCount(0),
      m_access(new zarn_access::AccessRule()) {
  if (m_synchronous) m_synchroWnd = new ZarnSynchroWnd();
  m_ready = ready ? ready : "";
  m_name = name ? name : "";
  if (m_synchronous && callback != nullptr) {
    m_appAdaptor = new ZarnSynchroApplicationCallback(callback);
    m_appCallback = m_appAdaptor;
  } else {
    m_appCallback = callback;
  }
  if (const char* allow = std::getenv("ZARN_ALLOW")) {
    std::string error;
    // Failing closed: a list meant to narrow who connects must not widen
    // it by being mistyped.
    if (!m_access->allowed.Parse(allow, &error)) {
      m_access->refusedList = true;
      ZarnTrace("Zarn: ZARN_ALLOW '%s' refused: %s; only loopback peers are admitted\n", allow,
                error.c_str());
    }
  }
  SetLoopbackDomain(ZarnDomainIsLoopback(ZarnSplitDomain(DomainInForce().c_str())));
  zarn_access::PortRange range;
  std::string error;
  const char* ports = std::getenv("ZARN_PORT");
  const bool portsRead = zarn_access::ParsePortRange(ports, &range, &error);
  if (!portsRead) ZarnTrace("Zarn: ZARN_PORT '%s' refused: %s\n", ports, error.c_str());
  OpenServer(range.first, range.last, portsRead);
}

unsigned Zarn::OpenServer(unsigned first, unsigned last, bool portsRead) {
  if (m_server != nullptr) {
    m_server->Close();
    // A reader that does not end is left rather than freed under it.
    if (m_server->WaitThreadsEnded(kPeerEndWaitMs)) delete m_server;
    m_server = nullptr;
  }
  m_server = new ZarnApplication(this);
  unsigned port = 0;
  if (portsRead)
    port = m_server->Create(first, last);
  else
    WSASetLastError(WSAEINVAL);
  m_appPort = port;
  if (port == 0) {
    ZarnTrace(" Can't Create server %d\n", CThreadedSocket::GetLastError());
    delete m_watcher;
    m_watcher = nullptr;
  } else if (m_watcher == nullptr) {
    m_watcher = new ZarnWatcher(this);
  }
  return port;
}

bool Zarn::SetServerPorts(const char* ports) {
  zarn_access::PortRange range;
  std::string error;
  if (!zarn_access::ParsePortRange(ports, &range, &error)) {
    ZarnTrace("Zarn::SetServerPorts '%s' refused: %s\n", ports, error.c_str());
    return false;
  }
  if (m_started) {
    ZarnTrace("Zarn::SetServerPorts '%s' refused: the bus is started, stop it first\n",
              ports != nullptr ? ports : "");
    return false;
  }
  return OpenServer(range.first, range.last, true) != 0;
}

bool Zarn::CheckServerPorts(const char* ports, std::string* error) {
  zarn_access::PortRange range;
  return zarn_access::ParsePortRange(ports, &range, error);
}

bool Zarn::SetAllowedNetworks(const char* networks) {
  zarn_access::NetworkList list;
  std::string error;
  if (!list.Parse(networks, &error)) {
    ZarnTrace("Zarn::SetAllowedNetworks '%s' refused: %s\n", networks, error.c_str());
    return false;
  }
  std::lock_guard<std::mutex> hold(m_accessLock);
  m_access->allowed = list;
  m_access->refusedList = false;
  return true;
}

bool Zarn::CheckAllowedNetworks(const char* networks, std::string* error) {
  zarn_access::NetworkList list;
  return list.Parse(networks, error);
}

const char* Zarn::AccessRefusal(std::uint32_t address) {
  std::lock_guard<std::mutex> hold(m_accessLock);
  return m_access->Refusal(address);
}

void Zarn::SetLoopbackDomain(bool loopback) {
  std::lock_guard<std::mutex> hold(m_accessLock);
  m_access->loopbackDomain = loopback;
}

Zarn::~Zarn() {
  // The server goes quiet first, so that no connection accepted meanwhile
  // joins a registry that stop() has just emptied.
  if (m_watcher != nullptr) m_watcher->stop();
  m_server->Close();
  const bool serverEnded = m_server->WaitThreadsEnded(kPeerEndWaitMs);
  stop();
  std::vector<ZarnApplication*> rest;
  {
    std::shared_ptr<const PublishPeers> stale;
    Hold hold(m_registryLock);
    rest.swap(m_peers);
    PeersChanged(stale);
  }
  // One deadline for all of them, however many there are.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerEndWaitMs);
  for (ZarnApplication* peer : rest) {
    // A peer whose thread still runs (the bus is destroyed from inside its
    // callback, which is not allowed) is left rather than freed under it,
    // and lets go of the budget that goes with the bus.
    if (peer->WaitClosed(deadline))
      Release(peer);
    else
      peer->SetSendBudget(nullptr);
  }
  for (ZarnMessageCallback* adaptor : m_ownedAdaptors) delete adaptor;
  m_ownedAdaptors.clear();
  m_bindCallbacks.clear();
  m_bindPatterns.clear();
  m_bindChecks.clear();
  delete m_watcher;
  m_watcher = nullptr;
  if (serverEnded) delete m_server;
  m_server = nullptr;
  // Dropping the queue deletes the queued calls, peer releases included.
  delete m_synchroWnd;
  m_synchroWnd = nullptr;
  delete m_appAdaptor;
  m_appAdaptor = nullptr;
}

void Zarn::start(const char* domain) {
  if (m_watcher == nullptr) return;
  if (m_started) m_watcher->stop();
  m_watcher->start(domain);
  m_started = true;
}

void Zarn::stop() {
  if (m_watcher != nullptr) m_watcher->stop();
  m_started = false;
  std::vector<ZarnApplication*> peers, held;
  {
    Hold hold(m_registryLock);
    peers = m_peers;
    for (ZarnApplication* peer : peers) Acquire(peer);
    held.swap(m_held);
  }
  // Closing waits for each peer's reader, which may be inside a callback
  // that calls back into this bus: no lock of the bus is held here.
  ClosePeers(peers);
  std::vector<ZarnApplication*> done;
  std::shared_ptr<const PublishPeers> stale;
  {
    Hold hold(m_registryLock);
    SweepClosed(done, stale);
  }
  stale.reset();
  for (ZarnApplication* peer : done) Release(peer);
  for (ZarnApplication* peer : held) Release(peer);
  for (ZarnApplication* peer : peers) Release(peer);
}

const char* Zarn::GetDomain(const char* domain) {
  if (domain != nullptr) m_domain = domain;
  if (m_domain.empty()) {
    const char* env = std::getenv("ZARNBUS");
    if (env != nullptr) m_domain = env;
  }
  if (m_domain.empty()) m_domain = kDefaultDomain;
  m_domain = SettleDomain(m_domain, true);
  return m_domain.c_str();
}

std::string Zarn::DomainInForce() const {
  std::string domain = m_domain;
  if (domain.empty()) {
    const char* env = std::getenv("ZARNBUS");
    if (env != nullptr) domain = env;
  }
  if (domain.empty()) domain = kDefaultDomain;
  return SettleDomain(domain, false);
}

unsigned int Zarn::GetApplicationPort() { return m_appPort; }

void Zarn::SetConnectTimeout(unsigned ms) { m_connectTimeoutMs.store(ms == 0 ? 1 : ms); }

void Zarn::SetIntroductionTimeout(unsigned ms) { m_introTimeoutMs.store(ms == 0 ? 1 : ms); }

void Zarn::SetMaxConnections(unsigned count) { m_maxConnections.store(count == 0 ? 1 : count); }

void Zarn::SetSendQueueMemoryLimit(std::size_t bytes) { m_sendBudget.SetLimit(bytes); }

Zarn::Admission Zarn::Admit(bool forAnnouncement) {
  std::vector<ZarnApplication*> done;
  std::shared_ptr<const PublishPeers> stale;
  Admission admission = Admission::Admitted;
  {
    Hold hold(m_registryLock);
    SweepClosed(done, stale);
    // Closed peers still here hold their descriptors until their threads
    // end: they count.
    if (m_peers.size() >= m_maxConnections.load()) {
      admission = Admission::TooManyConnections;
    } else if (forAnnouncement) {
      unsigned connecting = 0;
      for (ZarnApplication* peer : m_peers)
        connecting +=
            peer->m_fromAnnouncement && !peer->IsConnected() && peer->m_hSocket != INVALID_SOCKET;
      if (connecting >= std::min(kMaxConnectsInProgress, m_maxConnections.load()))
        admission = Admission::TooManyConnects;
    }
  }
  stale.reset();
  for (ZarnApplication* peer : done) Release(peer);
  return admission;
}

void Zarn::AddApplication(ZarnApplication* peer) {
  if (peer == nullptr) return;
  std::vector<ZarnApplication*> done;
  std::shared_ptr<const PublishPeers> stale;
  {
    Hold hold(m_registryLock);
    SweepClosed(done, stale);
    m_peers.push_back(peer);
    PeersChanged(stale);
    peer->SetSendBudget(&m_sendBudget);
    peer->SetReaderDeadline(m_introTimeoutMs.load());
    // Queued under the lock: a binding made meanwhile reaches this peer
    // after its introduction, never before. The gate opens under it too,
    // so that no sweep on another thread can free the peer before.
    SendSubscriptions(peer);
    peer->MarkRegistered();
  }
  stale.reset();
  for (ZarnApplication* old : done) Release(old);
}

void Zarn::SendSubscriptions(ZarnApplication* peer) {
  peer->SendMsg(ZarnApplication::StartSubscriptions, static_cast<int>(m_appPort), m_name.c_str());
  {
    Hold bind(m_bindLock);
    for (std::size_t i = 0; i < m_bindPatterns.size(); ++i) {
      if (!m_bindPatterns[i].empty())
        peer->SendMsg(ZarnApplication::AddRegexp, static_cast<int>(i), m_bindPatterns[i].c_str());
    }
  }
  peer->SendMsg(ZarnApplication::EndSubscriptions, 0, nullptr);
}

void Zarn::SweepClosed(std::vector<ZarnApplication*>& done,
                       std::shared_ptr<const PublishPeers>& stale) {
  auto keep = std::stable_partition(m_peers.begin(), m_peers.end(), [](ZarnApplication* p) {
    return p->m_hSocket != INVALID_SOCKET || !p->ThreadsEnded();
  });
  if (keep == m_peers.end()) return;
  done.insert(done.end(), keep, m_peers.end());
  m_peers.erase(keep, m_peers.end());
  PeersChanged(stale);
}

void Zarn::PeersChanged(std::shared_ptr<const PublishPeers>& stale) {
  // Only a copy moves into stale: one it holds already (from a sweep just
  // before) must not be let go here, under the lock.
  if (m_publishPeers) stale = std::move(m_publishPeers);
}

void Zarn::ClosePeers(const std::vector<ZarnApplication*>& peers) {
  const auto now = std::chrono::steady_clock::now();
  for (ZarnApplication* peer : peers) {
    peer->OpenGate();
    peer->StopWaiting();
    peer->BeginClose(now + kCloseFlush);
  }
  for (ZarnApplication* peer : peers) peer->WaitClosed(now + kCloseEnd);
}

void Zarn::Acquire(ZarnApplication* peer) { peer->m_refs.fetch_add(1, std::memory_order_relaxed); }

void Zarn::Release(ZarnApplication* peer) {
  if (peer->m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) ReleasePeer(peer);
}

void Zarn::ReleasePeer(ZarnApplication* peer) {
  // Nobody publishes through it any more: the count it kept on the
  // connection kept instead goes now, before any queued delete.
  peer->NotifyKept();
  ZarnApplication* kept = peer->m_keptBy.exchange(nullptr);
  if (kept != nullptr) Release(kept);
  // Never called with the registry lock held: posting takes the queue
  // lock, which is held while queued callbacks run and call into the bus.
  if (m_synchroWnd != nullptr)
    m_synchroWnd->PostCallback(new PeerRelease(peer));
  else
    delete peer;
}

bool Zarn::IsRegistered(ZarnApplication* peer) {
  return std::find(m_peers.begin(), m_peers.end(), peer) != m_peers.end();
}

void Zarn::RemoveApplication(ZarnApplication* peer) {
  if (peer == nullptr) return;
  bool held;
  {
    std::shared_ptr<const PublishPeers> stale;
    Hold hold(m_registryLock);
    // Registered or not, the registry's count (or the one the caller gave
    // with the peer) is dropped below; the peer is no longer found.
    m_peers.erase(std::remove(m_peers.begin(), m_peers.end(), peer), m_peers.end());
    PeersChanged(stale);
    auto h = std::find(m_held.begin(), m_held.end(), peer);
    held = h != m_held.end();
    if (held) m_held.erase(h);
  }
  ClosePeers(std::vector<ZarnApplication*>(1, peer));
  if (held) Release(peer);
  if (peer->ThreadsEnded()) {
    Release(peer);
  } else {
    // Called from its own callback: the sweep of closed peers frees it
    // once its threads have ended.
    std::shared_ptr<const PublishPeers> stale;
    Hold hold(m_registryLock);
    m_peers.push_back(peer);
    PeersChanged(stale);
  }
}

ZarnApplication* Zarn::GetApplication(const char* name) {
  if (name == nullptr) return nullptr;
  Hold hold(m_registryLock);
  for (ZarnApplication* peer : m_peers) {
    if (peer->m_hSocket == INVALID_SOCKET || peer->m_givenUp.load()) continue;
    bool same;
    {
      Hold info(peer->m_infoLock);
      same = peer->m_appName == name;
    }
    if (same) {
      if (std::find(m_held.begin(), m_held.end(), peer) == m_held.end()) {
        Acquire(peer);
        m_held.push_back(peer);
      }
      return peer;
    }
  }
  return nullptr;
}

bool Zarn::CheckConnected(ZarnApplication* peer) {
  if (peer == nullptr || peer->m_appPort.load() == 0) return false;
  Hold hold(m_registryLock);
  for (ZarnApplication* other : m_peers) {
    if (other == peer || other->m_hSocket == INVALID_SOCKET || other->m_givenUp.load()) continue;
    if (other->SameApplication(peer)) return true;
  }
  return false;
}

ZarnApplication* Zarn::IdentifyApplication(ZarnApplication* peer, int port, bool& drain) {
  drain = false;
  Hold hold(m_registryLock);
  peer->m_appPort.store(port);
  if (port == 0) return nullptr;
  ZarnApplication* older = nullptr;
  for (ZarnApplication* other : m_peers) {
    if (other == peer || other->m_hSocket == INVALID_SOCKET || other->m_givenUp.load()) continue;
    if (other->SameApplication(peer)) {
      older = other;
      break;
    }
  }
  if (older == nullptr) return nullptr;
  // Past the crossing moment the connection in use stays and the newcomer,
  // whoever opened it, is refused: a peer cannot take over an established
  // link by claiming its port. Two crossing connections are both made in
  // answer to announcements heard at once, so they are registered within
  // one connect time-out of each other.
  const auto window = std::chrono::milliseconds(m_connectTimeoutMs.load());
  if (older->IsConnected() && peer->m_registeredAt - older->m_registeredAt > window) return peer;
  // Each side of a crossing sees its two connections in its own order of
  // arrival; a rule on who opened which is the same seen from both sides.
  if (older->m_outgoing == peer->m_outgoing) return peer;
  const bool keepOurs = peer->LowerThanPeer(m_appPort.load());
  drain = true;
  ZarnApplication* kept = older;
  ZarnApplication* refused = peer;
  if (keepOurs == peer->m_outgoing) {
    kept = peer;
    refused = older;
    // Before the patterns: a publish that finds them there sees it too.
    peer->m_switchedAt.store(++m_switches);
    peer->TakeOver(older);
    Acquire(older);
  } else {
    std::lock_guard<std::mutex> report(peer->m_reportLock);
    peer->m_givenUp.store(true);
  }
  Acquire(kept);
  refused->m_keptBy.store(kept);
  {
    std::lock_guard<std::mutex> wait(kept->m_drainLock);
    kept->m_drainsPending.fetch_add(1);
  }
  return refused;
}

void Zarn::Classes(int count, const char** list) {
  Hold bind(m_bindLock);
  m_classCount = count;
  m_classes.clear();
  for (int i = 0; list != nullptr && i < count; ++i)
    if (list[i] != nullptr) m_classes.emplace_back(list[i]);
}

bool Zarn::CheckPattern(const char* pattern, std::string* error) {
  Regexp compiled(pattern != nullptr ? pattern : "", false);
  if (compiled.IsCompiled()) {
    if (error != nullptr) error->clear();
    return true;
  }
  if (error != nullptr) *error = compiled.GetError();
  return false;
}

bool Zarn::CheckRegexp(const char* regexp) {
  if (regexp == nullptr || regexp[0] != '^') return true;
  Hold bind(m_bindLock);
  if (m_classCount == 0) return true;
  for (const std::string& name : m_classes) {
    if (std::strncmp(regexp + 1, name.c_str(), name.size()) == 0) return true;
  }
  return false;
}

void Zarn::BindDirectMsg(ZarnDirectMessageCallback* callback) {
  Hold bind(m_bindLock);
  m_directCallback = callback;
}

void Zarn::BindDieMsg(ZarnDieCallback* callback) {
  Hold bind(m_bindLock);
  m_dieCallback = callback;
}

void Zarn::CallApplicationConnectedCallback(ZarnApplication* peer) {
  if (m_appCallback != nullptr) m_appCallback->OnApplicationConnected(peer);
}

void Zarn::CallApplicationDisconnectedCallback(ZarnApplication* peer) {
  if (m_appCallback != nullptr) m_appCallback->OnApplicationDisconnected(peer);
}

void Zarn::CallMessageCallback(ZarnApplication* peer, int id, int argc, const char** argv) {
  ZarnMessageCallback* callback = nullptr;
  const bool checking = m_checkCaptures.load();
  std::shared_ptr<const CaptureCheck> check;
  std::string pattern;
  {
    Hold bind(m_bindLock);
    if (id >= 0 && static_cast<std::size_t>(id) < m_bindCallbacks.size()) {
      callback = m_bindCallbacks[id];
      if (checking && callback != nullptr) {
        check = m_bindChecks[id];
        if (!check) pattern = m_bindPatterns[id];
      }
    }
  }
  if (callback == nullptr) return;
  if (checking) {
    if (!check) {
      // Bound while checking was off: made once, outside the lock.
      check = std::make_shared<const CaptureCheck>(pattern.c_str());
      Hold bind(m_bindLock);
      if (m_bindCallbacks[id] != nullptr && !m_bindChecks[id]) m_bindChecks[id] = check;
    }
    if (!check->Accepts(argc, argv)) {
      ZarnTrace(
          "Zarn: Msg for binding %d dropped, its %d arguments cannot be captures of its "
          "pattern\n",
          id, argc);
      return;
    }
  }
  callback->OnMessage(peer, argc, argv);
}

void Zarn::CallDirectMessageCallback(ZarnApplication* peer, int id, const char* text) {
  ZarnDirectMessageCallback* callback;
  {
    Hold bind(m_bindLock);
    callback = m_directCallback;
  }
  if (callback != nullptr) callback->OnDirectMessage(peer, id, text);
}

bool Zarn::CallDieCallback(ZarnApplication* peer, int id, const char* text) {
  ZarnDieCallback* callback;
  {
    Hold bind(m_bindLock);
    callback = m_dieCallback;
  }
  if (callback == nullptr || callback->OnDie(peer, id, text)) return true;
  std::string address;
  unsigned port = 0;
  peer->RemoteAddress(address, port);
  ZarnTrace("Zarn: die request from %s at %s:%u refused by the die callback\n", peer->GetName(),
            address.c_str(), port);
  return false;
}

int Zarn::Bind(const char* regexp, ZarnMessageCallback* callback) {
  if (regexp == nullptr) regexp = "";
  // Compiled before the lock: a check made now, while checking is on.
  std::shared_ptr<const CaptureCheck> check;
  if (m_checkCaptures.load()) check = std::make_shared<const CaptureCheck>(regexp);
  Hold hold(m_registryLock);
  const int id = m_nextBinding;
  // The line goes to every peer as it is; one that the protocol cannot
  // carry is refused here rather than cut or sent broken.
  zarn_protocol::ProtocolLine line;
  if (!zarn_protocol::FormatLine(line, ZarnApplication::AddRegexp, id, regexp)) {
    ZarnTrace("Zarn::BindMsg pattern not bound: too long or holds LF\n");
    return -1;
  }
  {
    Hold bind(m_bindLock);
    m_bindPatterns.emplace_back(regexp);
    m_bindChecks.push_back(std::move(check));
    ZarnMessageCallback* entry = callback;
    if (callback != nullptr && m_synchronous) {
      entry = new ZarnSynchroMessageCallback(callback);
      m_ownedAdaptors.push_back(entry);
    }
    m_bindCallbacks.push_back(entry);
    ++m_nextBinding;
  }
  for (ZarnApplication* peer : m_peers) {
    if (peer->m_hSocket != INVALID_SOCKET) peer->SignalWriter(line.Text());
  }
  return id;
}

int Zarn::BindMsg(const char* regexp, ZarnMessageCallback* callback) {
  return Bind(regexp, callback);
}

int Zarn::BindMsg(ZarnMessageCallback* callback, const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) {
    ZarnTrace("Zarn::BindMsg pattern not bound: longer than %d characters\n",
              static_cast<int>(sizeof buffer - 1));
    return -1;
  }
  return Bind(buffer, callback);
}

void Zarn::UnbindMsg(int id) {
  Hold hold(m_registryLock);
  {
    Hold bind(m_bindLock);
    if (id < 0 || static_cast<std::size_t>(id) >= m_bindPatterns.size()) return;
    m_bindPatterns[id].clear();
    m_bindCallbacks[id] = nullptr;
    m_bindChecks[id].reset();
  }
  for (ZarnApplication* peer : m_peers) {
    if (peer->m_hSocket != INVALID_SOCKET) peer->SendMsg(ZarnApplication::RemoveRegexp, id, "");
  }
}

int Zarn::SendMsg(const char* format, ...) {
  char buffer[4096];
  const char* text = buffer;
  va_list args;
  va_start(args, format);
  std::size_t n;
  if (format[0] == '%' && format[1] == 's' && format[2] == '\0') {
    // The C interface's form: the text is already expanded; no copy.
    text = va_arg(args, const char*);
    if (text == nullptr) text = "(null)";
    n = std::strlen(text);
  } else {
    va_list copy;
    va_copy(copy, args);
    if (!ExpandStrings(buffer, sizeof buffer, format, args, &n)) {
      const int r = std::vsnprintf(buffer, sizeof buffer, format, copy);
      n = r < 0 ? sizeof buffer : static_cast<std::size_t>(r);
    }
    va_end(copy);
  }
  va_end(args);
  if (n >= sizeof buffer) {
    ZarnTrace("Zarn::SendMsg message not sent: longer than %d characters\n",
              static_cast<int>(sizeof buffer - 1));
    return 0;
  }
  // The registry lock is held only to take the open peers, counted all
  // together (m_publishPeers) so that nothing frees them; matching runs
  // outside it, so publishers do not hold up connections and other
  // publishers. No allocation for up to kStackPeers peers.
  const std::size_t kStackPeers = 64;
  ZarnApplication* onStack[kStackPeers];
  std::vector<ZarnApplication*> onHeap;
  ZarnApplication** peers = onStack;
  std::size_t count = 0;
  unsigned long switches;
  std::shared_ptr<const PublishPeers> counted;
  {
    Hold hold(m_registryLock);
    switches = m_switches;
    if (!m_publishPeers) {
      auto all = std::make_shared<PublishPeers>(*this);
      all->peers = m_peers;
      for (ZarnApplication* peer : m_peers) Acquire(peer);
      m_publishPeers = std::move(all);
    }
    counted = m_publishPeers;
    if (m_peers.size() > kStackPeers) {
      onHeap.resize(m_peers.size());
      peers = onHeap.data();
    }
    for (ZarnApplication* peer : m_peers) {
      // A connection given up for a duplicate is about to close; the peer
      // gets the message through the one kept, and only once.
      if (peer->m_hSocket == INVALID_SOCKET || peer->m_givenUp.load()) continue;
      peers[count++] = peer;
    }
  }
  // One outcome per distinct program for all the peers: those binding the
  // same texts share it.
  PublishMatches matches(text);
  SharedMsgLine shared;  // peers binding the same text share their line
  int lines = 0;
  // To more than one peer, the lines go to the peers' writers, which send
  // them in batches, rather than one send() per line on this thread.
  const CBufferedSocket::FanOut fanOut(count > 1);
  // Each peer's send queue was last touched by its writer, on another
  // core: it is fetched two peers ahead, while those are served.
  if (count > 1) peers[1]->PrefetchSend();
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 2 < count) peers[i + 2]->PrefetchSend();
    lines += peers[i]->Publish(matches, count > 1 ? &shared : nullptr, switches);
  }
  return lines;
}

ZarnApplication* Zarn::SendTarget(ZarnApplication* peer) {
  if (peer == nullptr || !IsRegistered(peer)) return nullptr;
  // A connection given up for a duplicate has sent its last line; the
  // peer is reached through the one kept (counted by the one given up).
  if (peer->m_givenUp.load() && peer->m_keptBy.load() != nullptr) peer = peer->m_keptBy.load();
  return peer->m_hSocket != INVALID_SOCKET ? peer : nullptr;
}

void Zarn::SendDirectMsg(ZarnApplication* peer, int id, const char* text) {
  Hold hold(m_registryLock);
  if (ZarnApplication* to = SendTarget(peer))
    to->SendMsg(ZarnApplication::DirectMsg, id, text ? text : "");
}

void Zarn::SendDieMsg(ZarnApplication* peer) {
  Hold hold(m_registryLock);
  if (ZarnApplication* to = SendTarget(peer)) to->SendMsg(ZarnApplication::Die, 0, nullptr);
}
