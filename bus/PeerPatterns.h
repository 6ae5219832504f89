// PeerPatterns: the compiled patterns one peer subscribed with, keyed by the
// peer's pattern number, and the matching of a published message against
// them. Internal to the library, not exported.
//
// A peer chooses how many patterns it stores and what they cost to match,
// and every message published on the bus is matched against them. So the
// table is bounded twice when a pattern is stored (how many, and how many
// bytes of text and program), and a publish spends at most one work budget
// on the whole table, however many patterns it holds.
//
// A publish to many peers matches each distinct program once: the peers'
// tables share the programs of equal texts (PeerPatternsCache), and a
// PublishMatches remembers, for one message, the outcome of each program
// it has run. Each peer is still charged the whole work of every match it
// uses, as if it had run the match itself, so what its budget lets through,
// which pattern uses it up, and when that pattern is dropped, are exactly
// what they would be for that peer alone. A snapshot's prefilter
// (RegexpPrefilter) leaves out the patterns that cannot match a message;
// those cost the peer's budget nothing.
//
// Threads. The peer's reader thread stores and removes patterns; any number
// of publishing threads match at once. Publishers work on an immutable
// snapshot of the table; no lock is held while they match, so a costly
// peer holds up no other publish. A publish to the peer holds the snapshot
// by the count of publishes under way (EnterPublish), not by a lock and a
// shared copy; the snapshot is taken under a short lock only when the
// table changed since the last one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bus/PeerPatternsCache.h"
#include "regexp/Regexp.h"
#include "regexp/RegexpPrefilter.h"

// PatternCaptures: the groups of one match, 1 to GetGroupCount(), pointing
// into the message matched; valid during the Sink call that receives them.
class PatternCaptures {
 public:
  int GetGroupCount() const { return m_count; }
  // GetGroupStart, GetGroupLength: group j (1..GetGroupCount()); null and
  // 0 for a group that took no part.
  const char* GetGroupStart(int j) const {
    return m_match != nullptr ? m_match->GetGroupStart(j) : m_groups[j - 1].first;
  }
  int GetGroupLength(int j) const {
    return m_match != nullptr ? m_match->GetGroupLength(j) : m_groups[j - 1].second;
  }
  // GetGroup: a copy of group j.
  std::string GetGroup(int j) const;

 private:
  friend class PublishMatches;
  int m_count = 0;
  // The groups kept for other peers, or else the match they come from.
  const std::pair<const char*, int>* m_groups = nullptr;
  const RegexpMatch* m_match = nullptr;
};

// PublishMatches: one message being published, and the outcome of every
// program matched against it so far, for the peers that bind the same
// texts. Made by the publishing thread for one publish, on its stack, and
// used by that thread only; its memory comes from a pool of the thread's,
// so that publishing allocates nothing once warm.
class PublishMatches {
 public:
  enum Outcome { kFailed, kMatched, kAbandoned };

  // PublishMatches: message must live unchanged while this object does.
  explicit PublishMatches(const char* message);
  ~PublishMatches();
  PublishMatches(const PublishMatches&) = delete;
  PublishMatches& operator=(const PublishMatches&) = delete;

  const char* Message() const { return m_message; }
  // Match: the outcome of program on the message with budget work units
  // left, exactly as Regexp::Match would give it, the work charged to
  // budget; run now unless an earlier outcome of this publish is known to
  // be the same (one that took no more than budget, or that ran out of a
  // budget at least as large). On kMatched, captures holds the groups,
  // valid until the next Match. A program no other table holds (shared
  // false) is run without keeping its outcome.
  Outcome Match(const SharedProgram& program, long& budget, PatternCaptures& captures,
                bool shared = true);
  // Runs: the programs really run by this publish (for tests).
  int Runs() const { return m_runs; }
  // Scratch: memory for publishes, kept between them.
  struct Scratch;

 private:
  friend class PeerPatterns;
  Scratch* m_scratch;  // taken from a pool for this publish, given back after
  const char* m_message;
  uint64_t m_stamp;
  int m_runs = 0;
};

class PeerPatterns {
 public:
  // kExhaustionsBeforeDrop: how many publishes a pattern may abandon for
  // lack of budget before it is dropped as if its peer had removed it.
  static constexpr int kExhaustionsBeforeDrop = 3;
  // kCostPerTextByte: what one byte of pattern text is counted for against
  // the size bound: the text and the program compiled from it (the largest
  // programs, of many one-character sets, take about 6.3 bytes per byte of
  // text). A program shared with other peers counts fully for each.
  static constexpr std::size_t kCostPerTextByte = 8;
  // kPrefilterFrom: the smallest table a publish looks up in its prefilter;
  // smaller ones have each pattern tried (the outcome is the same).
  static constexpr std::size_t kPrefilterFrom = 4;

  // Pattern: one peer's pattern: the shared program of its text, never
  // changed once stored, and the peer's own count of abandoned matches.
  struct Pattern {
    // Pattern: the program of text (compiled, or shared from the cache);
    // regexp.IsCompiled() tells the outcome.
    explicit Pattern(const char* text);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;
    std::shared_ptr<const SharedProgram> program;
    const Regexp& regexp;     // program's
    const std::string& text;  // as the peer sent it
    std::size_t cost;         // counted against the size bound
    mutable std::atomic<int> exhaustions{0};
  };
  typedef std::pair<int, std::shared_ptr<const Pattern>> Entry;
  // Table: the patterns in increasing pattern number, and their prefilter.
  struct Table {
    std::vector<Entry> entries;
    // Hot: what a publish reads of entries[i], kept in the table itself:
    // a publish to many peers then touches no peer's pattern object (each
    // made on its peer's reader thread, far from the others' and from the
    // publisher) but for a match abandoned.
    struct Hot {
      const SharedProgram* program;
      const Pattern* pattern;
      int id;
    };
    std::vector<Hot> hot;
    RegexpPrefilter index;
    std::vector<Entry>::const_iterator begin() const { return entries.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries.end(); }
    const Entry& operator[](std::size_t i) const { return entries[i]; }
    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
  };

  enum AddResult { kStored, kTooMany, kTooLarge };

  // Sink: what a publish finds, called on the publishing thread while it
  // matches (no lock held), in increasing pattern number. The publish holds
  // the table by count meanwhile: a sink does not Add, Remove or Clear on
  // it (the change would wait for the publish).
  class Sink {
   public:
    virtual ~Sink() = default;
    // OnMatch: pattern id matched; captures holds its groups, pointing
    // into the message.
    virtual void OnMatch(int id, const PatternCaptures& captures) = 0;
    // OnExhausted: pattern id used up what was left of the budget; it has
    // done so exhaustions times in all, and dropped tells whether this
    // publish dropped it for that.
    virtual void OnExhausted(int id, int exhaustions, bool dropped) = 0;
  };
  PeerPatterns() = default;
  PeerPatterns(const PeerPatterns&) = delete;
  PeerPatterns& operator=(const PeerPatterns&) = delete;

  // kReplacedWaitMs: how long a change waits for the publishes holding the
  // table it replaced (see EnterPublish).
  static constexpr unsigned kReplacedWaitMs = 500;

  // Add: stores pattern (compiled) under id, replacing what id held, unless
  // the table would then hold more than maxCount patterns (kTooMany) or
  // cost more than maxBytes (kTooLarge); a refused pattern leaves the table
  // as it was. Reader thread; may wait for the publishes under way on the
  // table it replaces (see EnterPublish), never from inside one of them.
  AddResult Add(int id, std::shared_ptr<const Pattern> pattern, int maxCount, std::size_t maxBytes);
  // Remove: drops what id holds; false when it held nothing. Waits as Add.
  bool Remove(int id);
  // Clear: drops every pattern. Publishes already matching keep their
  // snapshot, and with it the patterns, until they end. Waits as Add.
  void Clear();
  // Inherit: stores each pattern of from under its number where this table
  // holds none (a connection taking over from a duplicate to the same
  // application, which sends the same bindings on both). The patterns are
  // shared, not copied. Takes from's lock, then this one's, never both.
  // Never waits (it runs under the bus's registry lock).
  void Inherit(PeerPatterns& from);
  // Drop: removes pattern from id only if id still holds that very object
  // (the peer may have replaced or removed it meanwhile). Never waits: a
  // publishing thread drops, from inside its publish.
  bool Drop(int id, const Pattern* pattern);

  // Holding the table for a publish, without a lock or a shared copy.
  // EnterPublish: counts one publish under way, in one of two counts, into
  // count; returns the current snapshot, valid until LeavePublish(count),
  // or null when there is none to hold that way (the table changed since
  // the last snapshot, or an earlier replaced one is still held): the
  // caller then takes Snapshot(). A change that may wait (Add, Remove,
  // Clear) takes the snapshot held this way out of use, turns new
  // publishes to the other count and waits (kReplacedWaitMs at most, on a
  // notification) for the first count to empty before it frees that
  // snapshot; Drop and Inherit only take it out of use, and the next change
  // that may wait frees it so. A snapshot whose count did not empty in time
  // is kept aside, and none is held this way again (nor waited for) until
  // its count has emptied: however the peer keeps changing its patterns,
  // at most one replaced snapshot is alive beside the current ones. Any
  // thread.
  const Table* EnterPublish(unsigned& count);
  // LeavePublish: the publish counted in count has ended; true when no
  // other publish is left in that count.
  bool LeavePublish(unsigned count);
  // PublishesUnderWay: the publishes entered and not yet left.
  int PublishesUnderWay() const;

  // Snapshot: the table as it stands with its prefilter, shared, never
  // changed afterwards. The prefilter is built outside the lock.
  std::shared_ptr<const Table> Snapshot();
  // Count, Bytes: the patterns stored and their counted cost.
  int Count() const;
  std::size_t Bytes() const;

  // Publish: matches message against the table in increasing pattern
  // number with one shared budget (Regexp::kWorkBudget), telling sink of
  // each match and of the pattern that used the budget up; once it is gone
  // the later patterns are not tried. A pattern that has used it up
  // kExhaustionsBeforeDrop times is dropped. Returns the matches reported.
  // Any thread; holds the table by count (EnterPublish), and takes the
  // lock only to take a snapshot when none is held so, and to drop. Only
  // the patterns the prefilter leaves in are tried.
  int Publish(const char* message, Sink& sink);
  // Publish (on a snapshot, within a publish to many peers): the same over
  // table, a Snapshot() of this table taken by the caller (or one held by
  // EnterPublish), reusing what matches already knows of the message
  // (matches.Message()).
  int Publish(const Table& table, PublishMatches& matches, Sink& sink);
  int Publish(const std::shared_ptr<const Table>& table, PublishMatches& matches, Sink& sink) {
    return Publish(*table, matches, sink);
  }
  // PublishUnfiltered: Publish without the prefilter, every pattern tried
  // (the reference the prefilter is checked against).
  int PublishUnfiltered(const char* message, Sink& sink);

  // Queries, which change nothing (no count of abandoned matches either).
  // Matches: true when some pattern matches message, tried in increasing
  // pattern number with one shared budget as Publish does; false when
  // none does before the budget is gone. Any thread; no lock while
  // matching, the table held as Publish holds it.
  bool Matches(const char* message);
  // Texts: the patterns' numbers and texts, in increasing number, into out
  // (replacing what it held). Any thread.
  void Texts(std::vector<std::pair<int, std::string>>& out);

 private:
  int publish(const Table& table, const std::vector<uint32_t>* candidates, PublishMatches& matches,
              Sink& sink);

  // Changed: after a change, under m_lock: the snapshot is stale and the
  // one held by count is taken out of use (still alive).
  void Changed();
  // Unpublish: after a change that may wait (m_replaceLock held, m_lock
  // not): frees the snapshot taken out of use once no publish holds it.
  void Unpublish();
  // HoldByCount: under m_lock, m_snapshot set: lets publishes hold it by
  // count, unless one out of use is still alive.
  void HoldByCount(std::shared_ptr<const Table>& drained);
  // DropReplaced: under m_lock: false while the one kept aside is held;
  // else true, that one (if any) moved into drained, to free outside it.
  bool DropReplaced(std::shared_ptr<const Table>& drained);
  // WaitEmpty: count emptied within kReplacedWaitMs.
  bool WaitEmpty(unsigned count);

  // Taken before m_lock by the changes that may wait, so that one at a time
  // turns the counts and waits; held over that wait.
  std::mutex m_replaceLock;
  mutable std::mutex m_lock;  // guards the seven below; never held while matching
  std::map<int, std::shared_ptr<const Pattern>> m_patterns;
  std::size_t m_bytes = 0;
  uint64_t m_version = 0;  // raised by every change
  // The last snapshot made, or null once a change made it stale; rebuilt
  // by the next publish, so a burst of changes costs one copy.
  std::shared_ptr<const Table> m_snapshot;
  // The snapshot m_held points at (publishes may hold it by count), or
  // null; kept until no publish can hold it any more.
  std::shared_ptr<const Table> m_heldOwner;
  // A snapshot out of use whose count (m_replacedCount) had not emptied
  // in time; while it lives none is held by count.
  std::shared_ptr<const Table> m_replaced;
  unsigned m_replacedCount = 0;

  // What publishes read, on one cache line of their own: the snapshot held
  // by count (a Table*; 0: none; the low bit set: out of use, still
  // alive), which count new publishes enter (m_turn & 1), the two counts,
  // and whether a change waits for one to empty. Stored under m_lock,
  // read without it.
  alignas(64) std::atomic<std::uintptr_t> m_held{0};
  std::atomic<unsigned> m_turn{0};
  std::atomic<int> m_counts[2]{{0}, {0}};
  std::atomic<bool> m_waiting{false};
  // The wake-up of a change waiting for a count to empty; m_waitLock is
  // taken alone, by the waiting change and by the publish that empties it.
  std::mutex m_waitLock;
  std::condition_variable m_emptied;
};
