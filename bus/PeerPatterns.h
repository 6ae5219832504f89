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
// Threads. The peer's reader thread stores and removes patterns; any number
// of publishing threads match at once. Publishers work on an immutable
// snapshot of the table, taken under a short lock; no lock is held while
// they match, so a costly peer holds up no other publish.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "regexp/Regexp.h"

class PeerPatterns {
 public:
  // kExhaustionsBeforeDrop: how many publishes a pattern may abandon for
  // lack of budget before it is dropped as if its peer had removed it.
  static constexpr int kExhaustionsBeforeDrop = 3;
  // kCostPerTextByte: what one byte of pattern text is counted for against
  // the size bound: the text and the program compiled from it (the largest
  // programs, of many one-character sets, take about 6.3 bytes per byte of
  // text).
  static constexpr std::size_t kCostPerTextByte = 8;

  // Pattern: one compiled pattern, never changed once stored except for its
  // count of abandoned matches.
  struct Pattern {
    // Pattern: compiles text; Regexp().IsCompiled() tells the outcome.
    explicit Pattern(const char* text);
    Regexp regexp;
    std::string text;  // as the peer sent it
    std::size_t cost;  // counted against the size bound
    mutable std::atomic<int> exhaustions{0};
  };
  // Table: the patterns in increasing pattern number.
  typedef std::vector<std::pair<int, std::shared_ptr<const Pattern>>> Table;

  enum AddResult { kStored, kTooMany, kTooLarge };

  // Sink: what a publish finds, called on the publishing thread while it
  // matches (no lock held), in increasing pattern number.
  class Sink {
   public:
    virtual ~Sink() = default;
    // OnMatch: pattern id matched; match holds its groups, pointing into
    // the message.
    virtual void OnMatch(int id, const RegexpMatch& match) = 0;
    // OnExhausted: pattern id used up what was left of the budget; it has
    // done so exhaustions times in all, and dropped tells whether this
    // publish dropped it for that.
    virtual void OnExhausted(int id, int exhaustions, bool dropped) = 0;
  };

  PeerPatterns() = default;
  PeerPatterns(const PeerPatterns&) = delete;
  PeerPatterns& operator=(const PeerPatterns&) = delete;

  // Add: stores pattern (compiled) under id, replacing what id held, unless
  // the table would then hold more than maxCount patterns (kTooMany) or
  // cost more than maxBytes (kTooLarge); a refused pattern leaves the table
  // as it was. Reader thread.
  AddResult Add(int id, std::shared_ptr<const Pattern> pattern, int maxCount, std::size_t maxBytes);
  // Remove: drops what id holds; false when it held nothing.
  bool Remove(int id);
  // Clear: drops every pattern. Publishes already matching keep their
  // snapshot, and with it the patterns, until they end.
  void Clear();
  // Inherit: stores each pattern of from under its number where this table
  // holds none (a connection taking over from a duplicate to the same
  // application, which sends the same bindings on both). The patterns are
  // shared, not copied. Takes from's lock, then this one's, never both.
  void Inherit(PeerPatterns& from);
  // Drop: removes pattern from id only if id still holds that very object
  // (the peer may have replaced or removed it meanwhile).
  bool Drop(int id, const Pattern* pattern);

  // Snapshot: the table as it stands, shared, never changed afterwards.
  std::shared_ptr<const Table> Snapshot();
  // Count, Bytes: the patterns stored and their counted cost.
  int Count() const;
  std::size_t Bytes() const;

  // Publish: matches message against the table in increasing pattern
  // number with one shared budget (Regexp::kWorkBudget), telling sink of
  // each match and of the pattern that used the budget up; once it is gone
  // the later patterns are not tried. A pattern that has used it up
  // kExhaustionsBeforeDrop times is dropped. Returns the matches reported.
  // Any thread; takes the lock only to take the snapshot and to drop.
  int Publish(const char* message, Sink& sink);
  // Publish (on a snapshot): the same over table, a Snapshot() of this
  // table taken by the caller.
  int Publish(const std::shared_ptr<const Table>& table, const char* message, Sink& sink);

  // Queries, which change nothing (no count of abandoned matches either).
  // Matches: true when some pattern matches message, tried in increasing
  // pattern number with one shared budget as Publish does; false when
  // none does before the budget is gone. Any thread; no lock while matching.
  bool Matches(const char* message);
  // Texts: the patterns' numbers and texts, in increasing number, into out
  // (replacing what it held). Any thread.
  void Texts(std::vector<std::pair<int, std::string>>& out);

 private:
  mutable std::mutex m_lock;  // guards the three below; innermost, never held while matching
  std::map<int, std::shared_ptr<const Pattern>> m_patterns;
  std::size_t m_bytes = 0;
  // The last snapshot made, or null once a change made it stale; rebuilt
  // by the next publish, so a burst of changes costs one copy.
  std::shared_ptr<const Table> m_snapshot;
};
