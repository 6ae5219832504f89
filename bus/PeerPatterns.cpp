#include "bus/PeerPatterns.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "bus/ScratchPool.h"

namespace {

typedef std::lock_guard<std::mutex> Hold;

}  // namespace

// What one publishing thread keeps between publishes.
struct PublishMatches::Scratch {
  // One outcome per program slot, valid for the publish of that stamp and
  // the program of that serial only.
  struct Known {
    uint64_t stamp = 0;
    uint64_t serial = 0;
    long work = 0;     // the work the run spent
    long granted = 0;  // the budget it was given
    uint32_t groups = 0;
    int count = 0;
    Outcome outcome = kFailed;
  };
  std::vector<Known> known;
  std::vector<std::pair<const char*, int>> groups;  // of the matches known
  RegexpMatch match;
  RegexpPrefilterScratch index;
  std::vector<uint32_t> candidates;
  uint64_t stamps = 0;
};

namespace {

// Scratches not in use, one per publish under way at most: a publish
// inside a publish (from a sink) takes another one. Never destroyed, as
// publishes may still run while the process ends.
ScratchPool<PublishMatches::Scratch>& Scratches() {
  static auto* pool = new ScratchPool<PublishMatches::Scratch>(64);
  return *pool;
}

// One spare scratch held outside the pool: a single publishing thread, the
// common case, takes and gives it back with one atomic exchange each
// instead of two turns of the pool's lock. Never freed, like the pool.
std::atomic<PublishMatches::Scratch*> g_spare{nullptr};

}  // namespace

PublishMatches::PublishMatches(const char* message) : m_message(message) {
  m_scratch = g_spare.exchange(nullptr, std::memory_order_acquire);
  if (m_scratch == nullptr) m_scratch = Scratches().Take().release();
  m_stamp = ++m_scratch->stamps;
  m_scratch->groups.clear();
}

PublishMatches::~PublishMatches() {
  // Keep a warm scratch, but not the memory of an uncommonly large publish.
  if (m_scratch->groups.capacity() > (1u << 16)) {
    std::vector<std::pair<const char*, int>>().swap(m_scratch->groups);
  }
  Scratch* none = nullptr;
  if (!g_spare.compare_exchange_strong(none, m_scratch, std::memory_order_release))
    Scratches().Give(std::unique_ptr<Scratch>(m_scratch));
}

PublishMatches::Outcome PublishMatches::Match(const SharedProgram& program, long& budget,
                                              PatternCaptures& captures, bool shared) {
  Scratch& s = *m_scratch;
  // An outcome is looked for even for a program no longer shared: the
  // table that kept it may have let go of it since.
  const bool slotted = program.slot < s.known.size();
  if (!shared && !(slotted && s.known[program.slot].stamp == m_stamp)) {
    ++m_runs;
    if (program.regexp.Match(m_message, s.match, budget)) {
      captures.m_count = s.match.GetGroupCount();
      captures.m_match = &s.match;
      return kMatched;
    }
    return s.match.Abandoned() ? kAbandoned : kFailed;
  }
  if (!slotted) s.known.resize(program.slot + 1);
  Scratch::Known& k = s.known[program.slot];
  const bool known = k.stamp == m_stamp && k.serial == program.serial;
  if (known) {
    // A run spends the same work along the same path whatever its budget,
    // until the budget is gone: one that ended within budget is what a run
    // with budget gives, and one that ran out of a larger budget is too.
    if (k.outcome != kAbandoned && k.work <= budget) {
      budget -= k.work;
      if (k.outcome == kMatched) {
        captures.m_count = k.count;
        captures.m_groups = s.groups.data() + k.groups;
        captures.m_match = nullptr;
      }
      return k.outcome;
    }
    if (k.outcome == kAbandoned && budget <= k.granted) {
      budget = -1;
      return kAbandoned;
    }
  }
  ++m_runs;
  const long granted = budget;
  RegexpMatch& m = s.match;
  const bool matched = program.regexp.Match(m_message, m, budget);
  const Outcome outcome = matched ? kMatched : m.Abandoned() ? kAbandoned : kFailed;
  uint32_t at = static_cast<uint32_t>(s.groups.size());
  int count = 0;
  if (matched) {
    count = m.GetGroupCount();
    for (int j = 1; j <= count; ++j) s.groups.emplace_back(m.GetGroupStart(j), m.GetGroupLength(j));
    captures.m_count = count;
    captures.m_groups = s.groups.data() + at;
    captures.m_match = nullptr;
  }
  // An outcome that holds for any larger budget is kept over one that
  // ran out.
  if (!known || k.outcome == kAbandoned) {
    k.stamp = m_stamp;
    k.serial = program.serial;
    k.work = m.Work();
    k.granted = granted;
    k.groups = at;
    k.count = count;
    k.outcome = outcome;
  }
  return outcome;
}

std::string PatternCaptures::GetGroup(int j) const {
  const char* start = GetGroupStart(j);
  return start != nullptr ? std::string(start, static_cast<std::size_t>(GetGroupLength(j)))
                          : std::string();
}

PeerPatterns::Pattern::Pattern(const char* text)
    : program(PeerPatternsCache::Get(text)),
      regexp(program->regexp),
      text(program->text),
      cost(kCostPerTextByte * program->text.size()) {
  program->holders.fetch_add(1, std::memory_order_relaxed);
}

PeerPatterns::Pattern::~Pattern() { program->holders.fetch_sub(1, std::memory_order_relaxed); }

PeerPatterns::AddResult PeerPatterns::Add(int id, std::shared_ptr<const Pattern> pattern,
                                          int maxCount, std::size_t maxBytes) {
  std::shared_ptr<const Pattern> old;  // released once the locks are left
  Hold replacing(m_replaceLock);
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
    Changed();
  }
  Unpublish();
  return kStored;
}

bool PeerPatterns::Remove(int id) {
  std::shared_ptr<const Pattern> old;
  Hold replacing(m_replaceLock);
  {
    Hold hold(m_lock);
    auto it = m_patterns.find(id);
    if (it == m_patterns.end()) return false;
    old.swap(it->second);
    m_bytes -= old->cost;
    m_patterns.erase(it);
    Changed();
  }
  Unpublish();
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
  Changed();
  return true;
}

void PeerPatterns::Clear() {
  std::map<int, std::shared_ptr<const Pattern>> old;
  std::shared_ptr<const Table> snapshot;
  Hold replacing(m_replaceLock);
  {
    Hold hold(m_lock);
    old.swap(m_patterns);
    snapshot.swap(m_snapshot);
    m_bytes = 0;
    Changed();
  }
  Unpublish();
  // The patterns are freed here, outside the locks.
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
  Changed();
}

void PeerPatterns::Changed() {
  m_snapshot.reset();
  ++m_version;
  const std::uintptr_t held = m_held.load(std::memory_order_relaxed);
  if (held != 0) m_held.store(held | 1, std::memory_order_release);
}

void PeerPatterns::Unpublish() {
  std::shared_ptr<const Table> drained, old;  // freed once the lock is left
  unsigned count;
  {
    Hold hold(m_lock);
    // One kept aside by an earlier change goes first: until it has, the
    // counts are not turned, so its count is still the one it is held in.
    // Still held: the one Changed took out of use stays so, and nothing
    // is waited for.
    if (!DropReplaced(drained)) return;
    if (!m_heldOwner) return;
    old = std::move(m_heldOwner);
    m_held.store(0, std::memory_order_seq_cst);
    // A publish that entered the old count after this turn sees the turn
    // when it checks it, and leaves that count for the new one.
    count = m_turn.fetch_add(1, std::memory_order_seq_cst) & 1;
  }
  if (WaitEmpty(count)) return;
  Hold hold(m_lock);
  m_replaced = std::move(old);
  m_replacedCount = count;
  // One held by count meanwhile is in the new count, which is not waited
  // for until the one kept aside has gone: it is taken out of use.
  const std::uintptr_t held = m_held.load(std::memory_order_relaxed);
  if (held != 0) m_held.store(held | 1, std::memory_order_release);
}

bool PeerPatterns::DropReplaced(std::shared_ptr<const Table>& drained) {
  if (!m_replaced) return true;
  if (m_counts[m_replacedCount].load(std::memory_order_seq_cst) != 0) return false;
  drained = std::move(m_replaced);
  return true;
}

bool PeerPatterns::WaitEmpty(unsigned count) {
  if (m_counts[count].load(std::memory_order_seq_cst) == 0) return true;
  // m_waiting is set before the count is looked at again, and a publish
  // leaving looks at m_waiting after its count: one of them sees the other.
  m_waiting.store(true, std::memory_order_seq_cst);
  bool emptied;
  {
    std::unique_lock<std::mutex> hold(m_waitLock);
    emptied = m_emptied.wait_for(hold, std::chrono::milliseconds(kReplacedWaitMs), [&] {
      return m_counts[count].load(std::memory_order_seq_cst) == 0;
    });
  }
  m_waiting.store(false, std::memory_order_relaxed);
  return emptied;
}

const PeerPatterns::Table* PeerPatterns::EnterPublish(unsigned& count) {
  for (;;) {
    const unsigned turn = m_turn.load(std::memory_order_seq_cst);
    count = turn & 1;
    m_counts[count].fetch_add(1, std::memory_order_seq_cst);
    // Counted before the turn is seen unchanged: a change that turns after
    // this waits for this count, and one that turned before is seen here.
    if (m_turn.load(std::memory_order_seq_cst) == turn) break;
    LeavePublish(count);
  }
  const std::uintptr_t held = m_held.load(std::memory_order_acquire);
  return (held & 1) != 0 ? nullptr : reinterpret_cast<const Table*>(held);
}

bool PeerPatterns::LeavePublish(unsigned count) {
  if (m_counts[count].fetch_sub(1, std::memory_order_seq_cst) != 1) return false;
  if (m_waiting.load(std::memory_order_seq_cst)) {
    std::lock_guard<std::mutex> hold(m_waitLock);
    m_emptied.notify_all();
  }
  return true;
}

int PeerPatterns::PublishesUnderWay() const {
  return m_counts[0].load(std::memory_order_seq_cst) + m_counts[1].load(std::memory_order_seq_cst);
}

std::shared_ptr<const PeerPatterns::Table> PeerPatterns::Snapshot() {
  std::shared_ptr<Table> table;
  std::shared_ptr<const Table> drained;  // freed once the lock is left
  uint64_t version;
  {
    Hold hold(m_lock);
    if (m_snapshot) {
      HoldByCount(drained);
      return m_snapshot;
    }
    table = std::make_shared<Table>();
    table->entries.assign(m_patterns.begin(), m_patterns.end());
    version = m_version;
  }
  // The prefilter of a large table takes a while: built with no lock held,
  // and kept only if the table did not change meanwhile.
  std::vector<RegexpPrefilter::Literal> literals;
  literals.reserve(table->entries.size());
  table->hot.reserve(table->entries.size());
  for (const Entry& e : table->entries) {
    literals.push_back({e.second->program->literalKind, &e.second->program->literal});
    table->hot.push_back({e.second->program.get(), e.second.get(), e.first});
  }
  table->index.Build(literals);
  Hold hold(m_lock);
  if (m_version == version && !m_snapshot) {
    m_snapshot = table;
    HoldByCount(drained);
  }
  return table;
}

void PeerPatterns::HoldByCount(std::shared_ptr<const Table>& drained) {
  if (m_heldOwner || !DropReplaced(drained)) return;
  m_heldOwner = m_snapshot;
  m_held.store(reinterpret_cast<std::uintptr_t>(m_snapshot.get()), std::memory_order_release);
}

int PeerPatterns::Count() const {
  Hold hold(m_lock);
  return static_cast<int>(m_patterns.size());
}

std::size_t PeerPatterns::Bytes() const {
  Hold hold(m_lock);
  return m_bytes;
}

namespace {

// Holding: the table for one publish or query on this thread, held by count
// (or by a snapshot when none is held so) while this lives.
class Holding {
 public:
  explicit Holding(PeerPatterns& patterns)
      : m_patterns(patterns), m_table(patterns.EnterPublish(m_count)) {
    if (m_table == nullptr) {
      m_snapshot = patterns.Snapshot();
      m_table = m_snapshot.get();
    }
  }
  ~Holding() { m_patterns.LeavePublish(m_count); }
  Holding(const Holding&) = delete;
  Holding& operator=(const Holding&) = delete;
  const PeerPatterns::Table& operator*() const { return *m_table; }

 private:
  PeerPatterns& m_patterns;
  unsigned m_count = 0;
  const PeerPatterns::Table* m_table;
  std::shared_ptr<const PeerPatterns::Table> m_snapshot;
};

}  // namespace

int PeerPatterns::Publish(const char* message, Sink& sink) {
  PublishMatches matches(message);
  const Holding table(*this);
  return Publish(*table, matches, sink);
}

int PeerPatterns::PublishUnfiltered(const char* message, Sink& sink) {
  PublishMatches matches(message);
  const Holding table(*this);
  return publish(*table, nullptr, matches, sink);
}

int PeerPatterns::Publish(const Table& table, PublishMatches& matches, Sink& sink) {
  // A few patterns cost less tried one by one than a lookup in the index.
  if (matches.Message() == nullptr || table.size() < kPrefilterFrom)
    return publish(table, nullptr, matches, sink);
  std::vector<uint32_t>& candidates = matches.m_scratch->candidates;
  table.index.Candidates(matches.Message(), matches.m_scratch->index, candidates);
  return publish(table, &candidates, matches, sink);
}

int PeerPatterns::publish(const Table& table, const std::vector<uint32_t>* candidates,
                          PublishMatches& matches, Sink& sink) {
  long budget = Regexp::kWorkBudget;
  int matched = 0;
  const std::size_t n = candidates != nullptr ? candidates->size() : table.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (budget <= 0) break;
    const Table::Hot& entry = table.hot[candidates != nullptr ? (*candidates)[i] : i];
    PatternCaptures captures;
    // Only a program other tables hold can be asked for again.
    const bool shared = entry.program->holders.load(std::memory_order_relaxed) > 1;
    const PublishMatches::Outcome outcome = matches.Match(*entry.program, budget, captures, shared);
    if (outcome == PublishMatches::kMatched) {
      sink.OnMatch(entry.id, captures);
      ++matched;
    } else if (outcome == PublishMatches::kAbandoned) {
      const int exhaustions = entry.pattern->exhaustions.fetch_add(1) + 1;
      const bool dropped = exhaustions >= kExhaustionsBeforeDrop && Drop(entry.id, entry.pattern);
      sink.OnExhausted(entry.id, exhaustions, dropped);
      break;
    }
  }
  return matched;
}

bool PeerPatterns::Matches(const char* message) {
  if (message == nullptr) return false;  // no pattern matches no subject
  const Holding held(*this);
  const Table& table = *held;
  PublishMatches matches(message);
  std::vector<uint32_t>& candidates = matches.m_scratch->candidates;
  if (table.size() < kPrefilterFrom) {
    candidates.clear();
    for (uint32_t i = 0; i < table.size(); ++i) candidates.push_back(i);
  } else {
    table.index.Candidates(message, matches.m_scratch->index, candidates);
  }
  long budget = Regexp::kWorkBudget;
  PatternCaptures captures;
  for (const uint32_t position : candidates) {
    if (budget <= 0) break;
    const PublishMatches::Outcome outcome =
        matches.Match(*table.hot[position].program, budget, captures);
    if (outcome == PublishMatches::kMatched) return true;
    if (outcome == PublishMatches::kAbandoned) break;
  }
  return false;
}

void PeerPatterns::Texts(std::vector<std::pair<int, std::string>>& out) {
  const std::shared_ptr<const Table> table = Snapshot();
  out.clear();
  out.reserve(table->size());
  for (const auto& entry : *table) out.emplace_back(entry.first, entry.second->text);
}
