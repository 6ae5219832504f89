#include "bus/PeerPatterns.h"

#include <cstring>

namespace {

typedef std::lock_guard<std::mutex> Hold;

}  // namespace

PeerPatterns::Pattern::Pattern(const char* text)
    : regexp(text, false),
      text(text ? text : ""),
      cost(kCostPerTextByte * (text ? std::strlen(text) : 0)) {}

PeerPatterns::AddResult PeerPatterns::Add(int id, std::shared_ptr<const Pattern> pattern,
                                          int maxCount, std::size_t maxBytes) {
  std::shared_ptr<const Pattern> old;  // released once the lock is left
  {
    Hold hold(m_lock);
    auto it = m_patterns.find(id);
    const std::size_t oldCost = it != m_patterns.end() ? it->second->cost : 0;
    const std::size_t count = m_patterns.size() + (it == m_patterns.end() ? 1 : 0);
    if (maxCount < 0 || count > static_cast<std::size_t>(maxCount)) return kTooMany;
    const std::size_t bytes = m_bytes - oldCost;
    if (pattern->cost > maxBytes || bytes > maxBytes - pattern->cost) return kTooLarge;
    m_bytes = bytes + pattern->cost;
    if (it != m_patterns.end()) {
      old.swap(it->second);
      it->second = std::move(pattern);
    } else {
      m_patterns.emplace(id, std::move(pattern));
    }
    m_snapshot.reset();
  }
  return kStored;
}

bool PeerPatterns::Remove(int id) {
  std::shared_ptr<const Pattern> old;
  Hold hold(m_lock);
  auto it = m_patterns.find(id);
  if (it == m_patterns.end()) return false;
  old.swap(it->second);
  m_bytes -= old->cost;
  m_patterns.erase(it);
  m_snapshot.reset();
  return true;
}

bool PeerPatterns::Drop(int id, const Pattern* pattern) {
  std::shared_ptr<const Pattern> old;
  Hold hold(m_lock);
  auto it = m_patterns.find(id);
  if (it == m_patterns.end() || it->second.get() != pattern) return false;
  old.swap(it->second);
  m_bytes -= old->cost;
  m_patterns.erase(it);
  m_snapshot.reset();
  return true;
}

void PeerPatterns::Clear() {
  std::map<int, std::shared_ptr<const Pattern>> old;
  std::shared_ptr<const Table> snapshot;
  {
    Hold hold(m_lock);
    old.swap(m_patterns);
    snapshot.swap(m_snapshot);
    m_bytes = 0;
  }
  // The patterns are freed here, outside the lock.
}

void PeerPatterns::Inherit(PeerPatterns& from) {
  std::map<int, std::shared_ptr<const Pattern>> theirs;
  {
    Hold hold(from.m_lock);
    theirs = from.m_patterns;
  }
  Hold hold(m_lock);
  for (const auto& entry : theirs)
    if (m_patterns.emplace(entry.first, entry.second).second) m_bytes += entry.second->cost;
  m_snapshot.reset();
}

std::shared_ptr<const PeerPatterns::Table> PeerPatterns::Snapshot() {
  Hold hold(m_lock);
  if (!m_snapshot) {
    auto table = std::make_shared<Table>(m_patterns.begin(), m_patterns.end());
    m_snapshot = std::move(table);
  }
  return m_snapshot;
}

int PeerPatterns::Count() const {
  Hold hold(m_lock);
  return static_cast<int>(m_patterns.size());
}

std::size_t PeerPatterns::Bytes() const {
  Hold hold(m_lock);
  return m_bytes;
}

int PeerPatterns::Publish(const char* message, Sink& sink) {
  return Publish(Snapshot(), message, sink);
}

int PeerPatterns::Publish(const std::shared_ptr<const Table>& table, const char* message,
                          Sink& sink) {
  // One per thread: its scratch grows to what the patterns need and stays,
  // so that publishing allocates nothing once warm.
  thread_local RegexpMatch match;
  long budget = Regexp::kWorkBudget;
  int matched = 0;
  for (const auto& entry : *table) {
    if (budget <= 0) break;
    const Pattern& pattern = *entry.second;
    if (pattern.regexp.Match(message, match, budget)) {
      sink.OnMatch(entry.first, match);
      ++matched;
    } else if (match.Abandoned()) {
      const int exhaustions = pattern.exhaustions.fetch_add(1) + 1;
      const bool dropped = exhaustions >= kExhaustionsBeforeDrop && Drop(entry.first, &pattern);
      sink.OnExhausted(entry.first, exhaustions, dropped);
      break;
    }
  }
  return matched;
}

bool PeerPatterns::Matches(const char* message) {
  const std::shared_ptr<const Table> table = Snapshot();
  thread_local RegexpMatch match;
  long budget = Regexp::kWorkBudget;
  for (const auto& entry : *table) {
    if (budget <= 0) break;
    if (entry.second->regexp.Match(message, match, budget)) return true;
    if (match.Abandoned()) break;
  }
  return false;
}

void PeerPatterns::Texts(std::vector<std::pair<int, std::string>>& out) {
  const std::shared_ptr<const Table> table = Snapshot();
  out.clear();
  out.reserve(table->size());
  for (const auto& entry : *table) out.emplace_back(entry.first, entry.second->text);
}
