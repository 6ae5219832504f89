#include "bus/ZarnApplication.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "bus/PeerPatterns.h"
#include "bus/Protocol.h"
#include "bus/SharedMsgLine.h"
#include "bus/Zarn.h"
#include "platform/socket.h"
#include "platform/trace.h"

namespace {

// How long a reader waits for its bus to register the connection before it
// handles lines anyway (only a peer never handed to a bus waits that long).
const auto kRegisterWait = std::chrono::milliseconds(5000);

}  // namespace

ZarnApplication::ZarnApplication(Zarn* bus)
    : m_appPort(0),
      m_appName("Unknown"),
      m_connected(false),
      m_outgoing(false),
      m_fromAnnouncement(false),
      m_reported(false),
      m_givenUp(false),
      m_bus(bus),
      m_regexps(new PeerPatterns),
      m_peerPort(0),
      m_refs(1),
      m_registered(false),
      m_gateOpen(false) {}

ZarnApplication::~ZarnApplication() {
  // The hooks use the patterns: the threads end before they go. A reader
  // still waiting for a registration that will not come is let go first.
  OpenGate();
  if (m_hSocket != INVALID_SOCKET) Close();
  WaitThreadsEnded(kCloseWaitMs);
  ReleasePatterns();
}

unsigned ZarnApplication::ListenAndTrace() {
  if (Listen(SOMAXCONN) != 0) return 0;
  std::string address;
  unsigned port = 0;
  GetSockName(address, port);
  ZarnTrace(" TCP %s:%d\n", address.c_str(), static_cast<int>(port));
  return port;
}

unsigned ZarnApplication::Create() {
  if (CBufferedSocket::Create(0, SOCK_STREAM, nullptr) != 0) return 0;
  return ListenAndTrace();
}

unsigned ZarnApplication::Create(unsigned first, unsigned last) {
  if (first == 0) return Create();
  if (Socket(SOCK_STREAM, 0, AF_INET) == INVALID_SOCKET) return 0;
  // A program restarted on its fixed port finds the connections of its
  // last run lingering there.
  zarn_platform::AllowRebind(m_hSocket);
  for (unsigned port = first;; ++port) {
    if (Bind(port, nullptr) == 0) break;
    if (port >= last) {
      const int error = GetLastError();
      Close();
      WSASetLastError(error);
      return 0;
    }
  }
  return ListenAndTrace();
}

void ZarnApplication::Create(const char* host, unsigned& port) {
  // A failed attempt leaves the object closed rather than open and
  // unconnected: its bus then skips it and releases it with the closed
  // peers, instead of queueing lines for it that no writer would send.
  m_outgoing = true;
  if (CBufferedSocket::Create(0, SOCK_STREAM, nullptr) != 0 ||
      ConnectAsync(host, port, m_bus->m_connectTimeoutMs.load()) != 0)
    Close();
}

void ZarnApplication::SendMsg(MsgType type, int id, const char* arg) {
  zarn_protocol::ProtocolLine line;
  if (zarn_protocol::FormatLine(line, type, id, arg)) SignalWriter(line.Text());
}

namespace {

// Builds one Msg line per match, on the publishing thread.
class MsgLines : public PeerPatterns::Sink {
 public:
  // shared: the publish's line kept for peers binding the same text (a
  // publish to many peers), or null.
  MsgLines(ZarnApplication& peer, SharedMsgLine* shared) : m_peer(peer), m_shared(shared) {}
  int Sent() const { return m_sent; }

  void OnMatch(int id, const PatternCaptures& match) override {
    if (m_shared == nullptr || match.GetGroupCount() > SharedMsgLine::kMaxGroups) {
      if (!m_line) m_line.emplace();
      if (!Build(*m_line, id, match)) return;
      m_peer.SignalWriter(m_line->Text(), m_line->Length());
      ++m_sent;
      return;
    }
    if (!m_shared->Same(id, match)) {
      m_shared->valid = false;
      if (!m_shared->line) m_shared->line.emplace();
      if (!Build(*m_shared->line, id, match)) return;
      m_shared->Keep(id, match);
    }
    m_peer.SignalWriter(m_shared->line->Text(), m_shared->line->Length());
    ++m_sent;
  }

  void OnExhausted(int id, int exhaustions, bool dropped) override {
    char text[128];
    if (dropped)
      std::snprintf(text, sizeof text,
                    "Error regexp id %d dropped after %d messages over the work budget", id,
                    exhaustions);
    else
      std::snprintf(text, sizeof text, "Error regexp id %d over the work budget of one message",
                    id);
    ZarnTrace("ZarnApplication %s\n", text);
    m_peer.SendMsg(ZarnApplication::Error, 3, text);
  }

 private:
  static bool Build(zarn_protocol::ProtocolLine& line, int id, const PatternCaptures& match) {
    line.Begin(ZarnApplication::Msg, id);
    for (int j = 1; j <= match.GetGroupCount(); ++j) {
      const char* start = match.GetGroupStart(j);
      const int length = match.GetGroupLength(j);
      line.AppendCapture(start ? start : "", start ? static_cast<std::size_t>(length) : 0);
    }
    return line.Finish();
  }

  ZarnApplication& m_peer;
  SharedMsgLine* const m_shared;
  // One line buffer per publish, on the stack: publishing allocates
  // nothing here beyond the copy the send queue keeps. Made at the first
  // match of its own: a publish to many peers visits many a peer that
  // uses the shared line or matches nothing.
  std::optional<zarn_protocol::ProtocolLine> m_line;
  int m_sent = 0;
};

}  // namespace

int ZarnApplication::SendMsg(const char* message) {
  PublishMatches matches(message);
  return Publish(matches, nullptr, ULONG_MAX);
}

int ZarnApplication::Publish(PublishMatches& matches, SharedMsgLine* shared,
                             unsigned long collectedAt) {
  // Counted before m_publishClosed is looked at: GiveUp, which sets it
  // first, then waits for every publish it did not turn away.
  unsigned count;
  const PeerPatterns::Table* held = m_regexps->EnterPublish(count);
  if (m_publishClosed.load()) {
    LeavePublish(count);
    // Given up, its Error queued: the message goes through the connection
    // that took over (which has these patterns), or nowhere when this one
    // never had any.
    ZarnApplication* kept = m_redirect.load() ? m_keptBy.load() : nullptr;
    return kept != nullptr ? kept->Publish(matches, shared, ULONG_MAX) : 0;
  }
  // Patterns inherited after the collection are seen only with the
  // takeover, which is marked before they come.
  std::shared_ptr<const PeerPatterns::Table> snapshot;
  if (held == nullptr) {
    snapshot = m_regexps->Snapshot();
    held = snapshot.get();
  }
  MsgLines lines(*this, shared);
  if (m_switchedAt.load() <= collectedAt) m_regexps->Publish(*held, matches, lines);
  LeavePublish(count);
  return lines.Sent();
}

void ZarnApplication::LeavePublish(unsigned count) {
  if (m_regexps->LeavePublish(count) && m_publishClosed.load()) {
    std::lock_guard<std::mutex> hold(m_drainLock);
    m_drainCond.notify_all();
  }
}

const char* ZarnApplication::GetName() {
  std::lock_guard<zarn_platform::CriticalSection> hold(m_infoLock);
  return m_appName.c_str();
}

Zarn* ZarnApplication::GetBus() { return m_bus; }

int ZarnApplication::SameApplication(ZarnApplication* other) {
  const int port = m_appPort.load();
  if (port == 0 || port != other->m_appPort.load()) return 0;
  std::string mine, theirs;
  unsigned minePort = 0, theirPort = 0;
  GetPeerName(mine, minePort);
  other->GetPeerName(theirs, theirPort);
  ZarnTrace("ZarnApplication::SameApplication %s:%d %s:%d\n", mine.c_str(),
            static_cast<int>(minePort), theirs.c_str(), static_cast<int>(theirPort));
  return mine == theirs;
}

void ZarnApplication::OnAccept(int) {
  if (m_bus->Admit(false) != Zarn::Admission::Admitted) {
    // Taken off the queue and closed at once: no descriptor or thread is
    // spent on it, and the last ones stay for the peers the bus holds.
    sockaddr_in from;
    std::memset(&from, 0, sizeof from);
    int length = sizeof from;
    if (Refuse(reinterpret_cast<sockaddr*>(&from), &length) == 0) {
      const unsigned long a = ntohl(from.sin_addr.s_addr);
      ZarnTrace("Connexion refused from %lu.%lu.%lu.%lu:%u: too many connections (%u)\n",
                (a >> 24) & 255, (a >> 16) & 255, (a >> 8) & 255, a & 255,
                static_cast<unsigned>(ntohs(from.sin_port)), m_bus->m_maxConnections.load());
    }
    return;
  }
  ZarnApplication* peer = new ZarnApplication(m_bus);
  sockaddr_in from;
  std::memset(&from, 0, sizeof from);
  const char* refusal = nullptr;
  const int accepted = AcceptAdmitted(*peer, [&](const sockaddr_in& remote) {
    from = remote;
    refusal = m_bus->AccessRefusal(ntohl(remote.sin_addr.s_addr));
    return refusal == nullptr;
  });
  if (accepted == SOCKET_ERROR && refusal != nullptr) {
    const unsigned long a = ntohl(from.sin_addr.s_addr);
    ZarnTrace("Connexion refused from %lu.%lu.%lu.%lu:%u: %s\n", (a >> 24) & 255, (a >> 16) & 255,
              (a >> 8) & 255, a & 255, static_cast<unsigned>(ntohs(from.sin_port)), refusal);
    delete peer;
    return;
  }
  std::string address;
  unsigned port = 0;
  peer->GetPeerName(address, port);
  ZarnTrace("Connexion de %s:%u\n", address.c_str(), port);
  m_bus->AddApplication(peer);
}

void ZarnApplication::OnClose(int) {
  std::string address;
  unsigned port = 0;
  RemoteAddress(address, port);
  ZarnTrace("Deconnexion de %s:%u\n", address.c_str(), port);
  bool report;
  {
    // A connection given up for a duplicate says nothing: the peer stays
    // connected through the other one, which reports its end.
    std::lock_guard<std::mutex> hold(m_reportLock);
    report = m_reported && !m_givenUp.load();
    // Reported gone: a duplicate taking over from here reports anew.
    if (report) m_reported = false;
  }
  if (report) m_bus->CallApplicationDisconnectedCallback(this);
  ReleasePatterns();
  Close();
  NotifyKept();
}

void ZarnApplication::RemoteAddress(std::string& address, unsigned& port) {
  {
    std::lock_guard<zarn_platform::CriticalSection> hold(m_infoLock);
    if (!m_peerAddress.empty()) {
      address = m_peerAddress;
      port = m_peerPort;
      return;
    }
  }
  GetPeerName(address, port);
}

void ZarnApplication::MarkRegistered() {
  // Kept now: once the peer has reset the connection the socket no longer
  // knows it, and the disconnection line should still say who left.
  std::string address;
  unsigned port = 0;
  if (m_hSocket != INVALID_SOCKET) GetPeerName(address, port);
  if (port != 0) {
    std::lock_guard<zarn_platform::CriticalSection> hold(m_infoLock);
    m_peerAddress = address;
    m_peerPort = port;
  }
  m_registeredAt = std::chrono::steady_clock::now();
  OpenGate();
}

void ZarnApplication::OpenGate() {
  {
    std::lock_guard<std::mutex> hold(m_gateLock);
    m_registered = true;
  }
  m_gateOpen.store(true);
  m_gateCond.notify_all();
}

void ZarnApplication::WaitRegistered() {
  if (m_gateOpen.load()) return;
  std::unique_lock<std::mutex> hold(m_gateLock);
  m_gateCond.wait_for(hold, kRegisterWait, [this] { return m_registered; });
  m_gateOpen.store(true);
}

void ZarnApplication::ReplyAndClose(const char* errorText) {
  // The line is queued before the close; closing from the reader thread
  // writes out what was queued first.
  SendMsg(Error, 3, errorText);
  Close();
}

bool ZarnApplication::LowerThanPeer(unsigned ownPort) {
  sockaddr_in local, remote;
  std::memset(&local, 0, sizeof local);
  std::memset(&remote, 0, sizeof remote);
  int localLength = sizeof local, remoteLength = sizeof remote;
  GetSockName(reinterpret_cast<sockaddr*>(&local), &localLength);
  GetPeerName(reinterpret_cast<sockaddr*>(&remote), &remoteLength);
  const unsigned long mine = ntohl(local.sin_addr.s_addr);
  const unsigned long theirs = ntohl(remote.sin_addr.s_addr);
  if (mine != theirs) return mine < theirs;
  return ownPort < static_cast<unsigned>(m_appPort.load());
}

bool ZarnApplication::TakeOver(ZarnApplication* older) {
  // From now on publishers find the peer's patterns here: the peer's lines
  // on this connection, which come after its introduction, apply on top.
  m_regexps->Inherit(*older->m_regexps);
  older->m_redirect.store(true);
  bool inherited;
  {
    std::lock_guard<std::mutex> hold(older->m_reportLock);
    older->m_givenUp.store(true);
    inherited = older->m_reported;
  }
  if (inherited) {
    std::lock_guard<std::mutex> hold(m_reportLock);
    m_reported = true;
  }
  return inherited;
}

bool ZarnApplication::ClaimReport(bool& alreadyReported, bool& readyOwed) {
  std::lock_guard<std::mutex> hold(m_reportLock);
  if (m_givenUp.load()) return false;
  alreadyReported = m_reported;
  readyOwed = m_readyOwed;
  m_reported = true;
  m_readyOwed = false;
  return true;
}

bool ZarnApplication::ReportAhead(ZarnApplication& drained) {
  std::lock_guard<std::mutex> hold(m_reportLock);
  if (m_givenUp.load() || m_reported) return false;
  // Under the lock: this connection's own introduction has not ended, so
  // none of its later changes can be undone by what is taken here.
  m_regexps->Inherit(*drained.m_regexps);
  m_reported = true;
  m_readyOwed = true;
  return true;
}

void ZarnApplication::GiveUp() {
  // Every publish that entered before queues its lines before the Error;
  // those that come later go elsewhere (SendMsg).
  m_publishClosed.store(true);
  {
    std::unique_lock<std::mutex> hold(m_drainLock);
    m_drainCond.wait_for(hold, std::chrono::milliseconds(kDrainMs),
                         [this] { return m_regexps->PublishesUnderWay() == 0; });
  }
  SendMsg(Error, 3, "already connected");
  bool peerDone;
  {
    std::lock_guard<std::mutex> hold(m_drainLock);
    m_errorQueued = true;
    peerDone = m_peerGaveUp;
  }
  // The close is the reader's, after what it still has to deliver; the
  // deadline wakes it (at once when the peer has already let go).
  SetReaderDeadline(peerDone ? 1 : kDrainMs);
}

void ZarnApplication::DrainLine(char* line) {
  zarn_protocol::ParsedLine parsed;
  if (!zarn_protocol::ParseLine(line, parsed)) return;
  switch (parsed.type) {
    case Msg: {
      const char* argv[zarn_protocol::kMaxMsgArguments];
      const int argc = zarn_protocol::SplitMsgArguments(parsed.arg, argv);
      m_bus->CallMessageCallback(this, parsed.id, argc, argv);
      break;
    }
    case DirectMsg:
      m_bus->CallDirectMessageCallback(this, parsed.id, parsed.arg);
      break;
    case Die:
      // Sent before the peer knew of the switch: as binding as on the one kept.
      HandleDie(parsed.id, parsed.arg);
      break;
    case AddRegexp:
      // The rest of the peer's introduction: the one kept may report the
      // peer before its own has come, and then needs these (ReportAhead).
      StoreDrainedPattern(parsed.id, parsed.arg);
      break;
    case RemoveRegexp:
      HandleRemoveRegexp(parsed.id);
      break;
    case EndSubscriptions: {
      ZarnApplication* kept = m_keptBy.load();
      if (kept != nullptr && kept->ReportAhead(*this))
        m_bus->CallApplicationConnectedCallback(kept);
      break;
    }
    case Error: {
      // The peer gave this connection up too: nothing more comes on it.
      if (std::strcmp(parsed.arg, "already connected") != 0) break;
      bool oursQueued;
      {
        std::lock_guard<std::mutex> hold(m_drainLock);
        m_peerGaveUp = true;
        oursQueued = m_errorQueued;
      }
      if (oursQueued) FinishDrain();
      break;
    }
    case Quit:
      OnClose(0);
      break;
    default:
      break;
  }
}

void ZarnApplication::FinishDrain() {
  Close();
  NotifyKept();
}

void ZarnApplication::NotifyKept() {
  ZarnApplication* kept;
  {
    std::lock_guard<std::mutex> hold(m_drainLock);
    if (m_drainOver) return;
    kept = m_keptBy.load();
    if (kept == nullptr) return;
    m_drainOver = true;
  }
  kept->DrainEnded();
}

void ZarnApplication::DrainEnded() {
  std::lock_guard<std::mutex> hold(m_drainLock);
  if (m_drainsPending.load() > 0) m_drainsPending.fetch_sub(1);
  m_drainCond.notify_all();
}

void ZarnApplication::WaitDrained() {
  if (m_drainsPending.load() == 0) return;
  std::unique_lock<std::mutex> hold(m_drainLock);
  const auto bound = std::chrono::milliseconds(kDrainMs + kDrainSlackMs);
  // Past the bound the duplicate is taken as gone: later lines wait no more.
  if (!m_drainCond.wait_for(hold, bound, [this] { return m_drainsPending.load() == 0; }))
    m_drainsPending.store(0);
}

void ZarnApplication::StopWaiting() {
  std::lock_guard<std::mutex> hold(m_drainLock);
  m_drainsPending.store(0);
  m_drainCond.notify_all();
}

void ZarnApplication::ReleasePatterns() { m_regexps->Clear(); }

void ZarnApplication::HandleAddRegexp(int id, const char* pattern) {
  char text[160];
  if (id < 0) {
    std::snprintf(text, sizeof text, "Error regexp id %d out of range 0..%d", id, INT_MAX);
    ZarnTrace("ZarnApplication %s\n", text);
    SendMsg(Error, 3, text);
    return;
  }
  if (!m_bus->CheckRegexp(pattern)) return;
  auto compiled = std::make_shared<PeerPatterns::Pattern>(pattern);
  if (!compiled->regexp.IsCompiled()) {
    std::string error = "Error can't compile regexp '";
    error += pattern;
    error += "' error ";
    error += compiled->regexp.GetError();
    SendMsg(Error, 3, error.c_str());
    ZarnTrace("ZarnApplication %s\n", error.c_str());
    return;
  }
  const int maxCount = m_bus->GetMaxPeerPatterns();
  const std::size_t maxBytes = m_bus->GetMaxPeerPatternBytes();
  switch (m_regexps->Add(id, std::move(compiled), maxCount, maxBytes)) {
    case PeerPatterns::kStored:
      return;
    case PeerPatterns::kTooMany:
      std::snprintf(text, sizeof text, "Error regexp id %d over the bound of %d patterns", id,
                    maxCount);
      break;
    case PeerPatterns::kTooLarge:
      std::snprintf(text, sizeof text,
                    "Error regexp id %d over the bound of %llu bytes of patterns", id,
                    static_cast<unsigned long long>(maxBytes));
      break;
  }
  ZarnTrace("ZarnApplication %s\n", text);
  SendMsg(Error, 3, text);
}

void ZarnApplication::StoreDrainedPattern(int id, const char* pattern) {
  // No answer: nothing more goes out here, and the peer sends the same
  // pattern on the one kept, which answers it.
  if (id < 0 || !m_bus->CheckRegexp(pattern)) return;
  auto compiled = std::make_shared<PeerPatterns::Pattern>(pattern);
  if (!compiled->regexp.IsCompiled()) return;
  m_regexps->Add(id, std::move(compiled), m_bus->GetMaxPeerPatterns(),
                 m_bus->GetMaxPeerPatternBytes());
}

void ZarnApplication::HandleRemoveRegexp(int id) { m_regexps->Remove(id); }

void ZarnApplication::HandleDie(int id, const char* text) {
  if (m_bus->CallDieCallback(this, id, text)) std::exit(-1);
}

void ZarnApplication::OnLineTooLong() {
  WaitRegistered();
  if (m_givenUp.load()) return;
  ReplyAndClose("bad format request expected 'type id ...'");
}

void ZarnApplication::OnDeadline() {
  if (m_givenUp.load()) {
    // The drain's bound, or the peer let go first. An older deadline that
    // comes before this side's Error is queued is passed over: GiveUp sets
    // the drain's own right after.
    bool oursQueued;
    {
      std::lock_guard<std::mutex> hold(m_drainLock);
      oursQueued = m_errorQueued;
    }
    if (oursQueued) FinishDrain();
    return;
  }
  if (m_connected.load() || m_hSocket == INVALID_SOCKET) return;
  std::string address;
  unsigned port = 0;
  RemoteAddress(address, port);
  ZarnTrace("Quitting introduction not finished in time  %s:%u\n", address.c_str(), port);
  Close();
}

void ZarnApplication::OnReceive(char* line) {
  WaitRegistered();
  // Given up for a duplicate: drained until the peer lets go of it too.
  if (m_givenUp.load()) {
    DrainLine(line);
    return;
  }
  zarn_protocol::ParsedLine parsed;
  if (!zarn_protocol::ParseLine(line, parsed)) {
    ZarnTrace("Quitting bad format  %s\n", line);
    ReplyAndClose("bad format request expected 'type id ...'");
    return;
  }
  char* arg = parsed.arg;
  switch (parsed.type) {
    case Quit:
      OnClose(0);
      break;
    case AddRegexp:
      HandleAddRegexp(parsed.id, arg);
      break;
    case Msg: {
      WaitDrained();
      const char* argv[zarn_protocol::kMaxMsgArguments];
      const int argc = zarn_protocol::SplitMsgArguments(arg, argv);
      m_bus->CallMessageCallback(this, parsed.id, argc, argv);
      break;
    }
    case Error:
      break;
    case RemoveRegexp:
      HandleRemoveRegexp(parsed.id);
      break;
    case EndSubscriptions: {
      bool alreadyReported = false, readyOwed = false;
      if (!ClaimReport(alreadyReported, readyOwed)) break;
      // A connection that took over from a duplicate already reported does
      // not report the peer a second time, nor send the ready message
      // again: it went on the duplicate before its Error, which the peer
      // drains, or through this one (SendMsg).
      ClearReaderDeadline();
      if (!alreadyReported) m_bus->CallApplicationConnectedCallback(this);
      m_connected.store(true);
      if ((!alreadyReported || readyOwed) && m_bus->GetReadyMessage()[0] != '\0')
        SendMsg(m_bus->GetReadyMessage());
      break;
    }
    case StartSubscriptions: {
      {
        std::lock_guard<zarn_platform::CriticalSection> hold(m_infoLock);
        m_appName = arg;
      }
      bool drain = false;
      ZarnApplication* refused = m_bus->IdentifyApplication(this, parsed.id, drain);
      if (refused != nullptr) {
        ZarnTrace("Quitting already connected  %s\n", arg);
        if (drain)
          refused->GiveUp();
        else
          refused->ReplyAndClose("already connected");
        // The bus kept the older connection from being freed until now.
        if (refused != this) m_bus->Release(refused);
      }
      break;
    }
    case DirectMsg:
      WaitDrained();
      m_bus->CallDirectMessageCallback(this, parsed.id, arg);
      break;
    case Die:
      WaitDrained();
      HandleDie(parsed.id, arg);
      break;
    default:
      ZarnTrace("Receive unhandled message %s\n", line);
      break;
  }
}
