#include "tools/ToolSession.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "bus/ZarnApplication.h"
#include "tools/MessageFormat.h"
#include "tools/ToolText.h"

namespace zarn_tool {

namespace {

// False when the stream can no longer be written (its reader went away).
bool WriteAll(FILE* stream, const std::string& text) {
  bool ok = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  return std::fflush(stream) == 0 && ok;
}

std::string PeerName(ZarnApplication* peer) {
  const char* name = peer ? peer->GetName() : nullptr;
  return name ? name : "";
}

// Waits of the main thread are bounded; an unbounded one is a loop of these.
const std::chrono::hours kLongWait(1);

}  // namespace

// Printer: the message callback of one binding; prints each message.
class ToolSession::Printer : public ZarnMessageCallback {
 public:
  Printer(ToolSession* session, const std::string& pattern)
      : m_session(session), m_pattern(pattern), m_id(-1) {}
  void SetId(int id) { m_id.store(id); }
  void OnMessage(ZarnApplication* peer, int argc, const char** argv) override {
    m_session->Deliver(peer, m_id.load(), m_pattern, argc, argv);
  }

 private:
  ToolSession* m_session;
  const std::string m_pattern;
  std::atomic<int> m_id;  // set by the application thread, read by readers
};

ToolSession::ToolSession(const std::string& name) {
  // Before the bus makes its threads, so that they inherit the mask; a
  // stop request arriving from now on waits until taken.
  zarn_platform::PrepareConsoleStops();
  m_bus.reset(new Zarn(name.c_str(), "", this, false));
  m_bus->BindDirectMsg(this);
  m_bus->BindDieMsg(this);
}

ToolSession::~ToolSession() {
  if (m_bus) m_bus->stop();
  m_bus.reset();
  m_stopWaiter.reset();
  if (m_outputWatcher.joinable()) {
    Wake();
    m_outputWatcher.join();
  }
}

void ToolSession::SetOutput(OutputForm form, bool timestamps) {
  m_form.store(form);
  m_timestamps.store(timestamps);
}

bool ToolSession::Ok() { return m_bus->GetApplicationPort() != 0; }

void ToolSession::Start(const std::string& domain) {
  m_bus->start(domain.empty() ? nullptr : domain.c_str());
}

std::string ToolSession::Domain() { return m_bus->GetDomain(nullptr); }

int ToolSession::Bind(const std::string& pattern) {
  std::unique_ptr<Printer> printer(new Printer(this, pattern));
  Printer* raw = printer.get();
  // A message for the binding may arrive before BindMsg returns its
  // number; the tool is the bus's only binder and numbers are given from 0
  // in order, so the printer starts with the expected number.
  raw->SetId(m_nextBinding);
  int id = m_bus->BindMsg(pattern.c_str(), raw);
  if (id < 0) return -1;
  raw->SetId(id);
  m_nextBinding = id + 1;
  m_live.push_back(id);
  m_printers.push_back(std::move(printer));
  return id;
}

bool ToolSession::Unbind(int id) {
  auto it = std::find(m_live.begin(), m_live.end(), id);
  if (it == m_live.end()) return false;
  m_live.erase(it);
  m_bus->UnbindMsg(id);
  return true;
}

bool ToolSession::WaitForPeers(long count, const std::vector<std::string>& names,
                               std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto enough = [&] {
    if (static_cast<long>(m_order.size()) < count) return false;
    for (const auto& n : names) {
      bool found = false;
      for (const auto& p : m_peers) found = found || p.second.name == n;
      if (!found) return false;
    }
    return true;
  };
  std::unique_lock<std::mutex> hold(m_peersLock);
  // Every stop, signals included, goes through RequestStop, which notifies.
  m_changed.wait_until(hold, deadline, [&] { return m_stop || enough(); });
  return enough();
}

long ToolSession::Connections() {
  std::lock_guard<std::mutex> hold(m_peersLock);
  return m_connections;
}

bool ToolSession::WaitForConnection(long seen, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(m_peersLock);
  m_changed.wait_until(hold, deadline, [&] { return m_stop || m_connections > seen; });
  return !m_stop && m_connections > seen;
}

bool ToolSession::WaitForStop(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(m_peersLock);
  return m_changed.wait_until(hold, deadline, [&] { return m_stop; });
}

bool ToolSession::WaitForStopOrSilence(std::chrono::milliseconds silence) {
  std::unique_lock<std::mutex> hold(m_peersLock);
  for (;;) {
    long seen = m_activity;
    bool limited = silence.count() > 0;
    auto deadline = std::chrono::steady_clock::now() +
                    (limited ? silence : std::chrono::milliseconds(kLongWait));
    bool woken = m_changed.wait_until(hold, deadline, [&] { return m_stop || m_activity != seen; });
    if (m_stop) return true;
    if (!woken && limited) return false;
  }
}

long ToolSession::Delivered() {
  std::lock_guard<std::mutex> hold(m_outputLock);
  return m_delivered;
}

bool ToolSession::WakePending() const { return m_wake.IsSet(); }

bool ToolSession::Drain(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::size_t queued = 0;
    {
      // A peer in m_order has not finished its disconnection callback,
      // which needs this lock, so it is still alive here.
      std::lock_guard<std::mutex> hold(m_peersLock);
      for (ZarnApplication* p : m_order) queued += p->GetQueuedBytes();
    }
    if (queued == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::vector<PeerEntry> ToolSession::Peers() {
  std::lock_guard<std::mutex> hold(m_peersLock);
  std::vector<PeerEntry> out;
  for (ZarnApplication* p : m_order) out.push_back(m_peers[p]);
  return out;
}

std::vector<std::pair<PeerEntry, ToolSession::PeerPatterns>> ToolSession::PeersAndPatterns() {
  std::vector<std::pair<PeerEntry, PeerPatterns>> out;
  std::vector<ZarnApplication*> order;
  {
    std::lock_guard<std::mutex> hold(m_peersLock);
    order = m_order;
    for (ZarnApplication* p : m_order) out.emplace_back(m_peers[p], PeerPatterns());
  }
  // The bus checks that each is still one of its peers before it asks.
  for (std::size_t i = 0; i < order.size(); ++i) m_bus->GetPeerPatterns(order[i], out[i].second);
  return out;
}

bool ToolSession::ActOnPeer(const std::string& spec, PeerAction action, int id,
                            const std::string& text, std::string* done, std::string* error) {
  // The peer is used under the lock: its disconnection callback waits for
  // it, so it cannot be released meanwhile.
  std::lock_guard<std::mutex> hold(m_peersLock);
  std::vector<ZarnApplication*> found;
  for (ZarnApplication* p : m_order) {
    const PeerEntry& e = m_peers[p];
    std::string full = e.name + "@" + e.host + ":" + std::to_string(e.port);
    bool match = spec == full ||
                 (spec.size() > 1 && spec[0] == '#' && spec.substr(1) == std::to_string(e.index));
    if (match) {
      found.assign(1, p);
      break;
    }
    if (spec == e.name) found.push_back(p);
  }
  if (found.empty()) {
    *error = "no connected peer '" + EscapeField(spec) + "' (see :peers)";
    return false;
  }
  if (found.size() > 1) {
    *error = std::to_string(found.size()) + " connected peers are named '" + EscapeField(spec) +
             "': name one as NAME@HOST:PORT or #N (see :peers)";
    return false;
  }
  const PeerEntry& e = m_peers[found[0]];
  *done = EscapeField(e.name) + "@" + e.host + ":" + std::to_string(e.port);
  if (action == PeerAction::kDirect)
    m_bus->SendDirectMsg(found[0], id, text.c_str());
  else
    m_bus->SendDieMsg(found[0]);
  return true;
}

void ToolSession::Deliver(ZarnApplication* peer, int binding, const std::string& pattern, int argc,
                          const char** argv) {
  ReceivedMessage m;
  m.time = std::chrono::system_clock::now();
  m.peer = PeerName(peer);
  {
    std::lock_guard<std::mutex> hold(m_peersLock);
    auto it = m_peers.find(peer);
    if (it != m_peers.end()) m.host = it->second.host;
  }
  m.binding = binding;
  m.pattern = pattern;
  m.argc = argc;
  m.argv = argv;
  std::string line = FormatReceived(m_form.load(), m_timestamps.load(), m);
  bool ok = true;
  bool counted = false;
  {
    std::lock_guard<std::mutex> hold(m_outputLock);
    // Past the count, messages arriving on other readers are dropped.
    const long limit = m_countLimit.load();
    if (limit > 0 && m_delivered >= limit) return;
    ok = WriteAll(stdout, line);
    ++m_delivered;
    counted = limit > 0 && m_delivered >= limit;
  }
  {
    std::lock_guard<std::mutex> hold(m_peersLock);
    ++m_activity;
  }
  m_changed.notify_all();
  // Output nobody reads ends the program, as it would end any filter.
  if (!ok || counted) RequestStop();
}

void ToolSession::Out(const std::string& text) {
  bool ok;
  {
    std::lock_guard<std::mutex> hold(m_outputLock);
    ok = WriteAll(stdout, text);
  }
  if (!ok) RequestStop();
}

void ToolSession::Err(const std::string& text) {
  std::lock_guard<std::mutex> hold(m_outputLock);
  WriteAll(stderr, text);
}

void ToolSession::Info(const std::string& text) {
  if (!m_quiet.load()) Err(text);
}

bool ToolSession::StopRequested() {
  std::lock_guard<std::mutex> hold(m_peersLock);
  if (!m_stop && WakePending()) m_stop = true;
  return m_stop;
}

void ToolSession::InstallSignalHandlers() {
  if (m_stopWaiter) return;
  m_stopWaiter.reset(new zarn_platform::ConsoleStopWaiter([this] { RequestStop(); }));
}

void ToolSession::WatchOutput() {
  if (m_outputWatcher.joinable()) return;
  m_outputWatcher = std::thread([this] {
    // Ends when stopped or the session is ending, too.
    if (zarn_platform::WaitOutputClosed(m_wake)) RequestStop();
  });
}

void ToolSession::Wake() { m_wake.Set(); }

void ToolSession::RequestStop() {
  {
    std::lock_guard<std::mutex> hold(m_peersLock);
    m_stop = true;
  }
  m_changed.notify_all();
  Wake();
}

void ToolSession::OnApplicationConnected(ZarnApplication* peer) {
  PeerEntry entry;
  entry.name = PeerName(peer);
  unsigned port = 0;
  peer->GetPeerName(entry.host, port);
  entry.port = peer->GetAppPort();
  {
    std::lock_guard<std::mutex> hold(m_peersLock);
    if (m_peers.find(peer) == m_peers.end()) m_order.push_back(peer);
    entry.index = m_nextIndex++;
    m_peers[peer] = entry;
    ++m_connections;
  }
  m_changed.notify_all();
  Info("zarn: " + EscapeField(entry.name) + " connected from " + EscapeField(entry.host) + "\n");
}

void ToolSession::OnApplicationDisconnected(ZarnApplication* peer) {
  PeerEntry entry;
  {
    std::lock_guard<std::mutex> hold(m_peersLock);
    auto it = m_peers.find(peer);
    if (it == m_peers.end()) return;
    entry = it->second;
    m_peers.erase(it);
    m_order.erase(std::remove(m_order.begin(), m_order.end(), peer), m_order.end());
  }
  m_changed.notify_all();
  Info("zarn: " + EscapeField(entry.name) + " disconnected (" + EscapeField(entry.host) + ")\n");
}

void ToolSession::OnDirectMessage(ZarnApplication* peer, int id, const char* text) {
  Err("zarn: direct message from " + EscapeField(PeerName(peer)) + ", id " + std::to_string(id) +
      ": " + EscapeField(text ? text : "") + "\n");
}

bool ToolSession::OnDie(ZarnApplication* peer, int, const char*) {
  if (m_refuseDie.load()) {
    Info("zarn: die request from " + EscapeField(PeerName(peer)) + " refused (--refuse-die)\n");
    return false;
  }
  Info("zarn: " + EscapeField(PeerName(peer)) + " asked this program to end\n");
  // End through the main thread's orderly stop rather than exiting here on
  // a reader thread.
  RequestStop();
  return false;
}

}  // namespace zarn_tool
