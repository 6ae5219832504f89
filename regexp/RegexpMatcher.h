// Internal to the pattern engine (use Regexp.h): the backtracking walk of
// one regexec call over a compiled program. Lives on the stack of that call.
//
// The walk never recurses: where it must be able to come back (a real
// choice between alternatives, the shorter runs a repetition may still give
// back) it pushes a choice onto a stack in heap memory, kept by the
// caller's RegexpMatch, and a path that fails goes on from the latest open
// choice. Group marks are written as the walk passes them, each write noted
// in an undo trail while a choice is open, and going back to a choice rolls
// the trail back to where it stood; so the slots a successful walk leaves
// are exactly those the deepest pass through each mark along the successful
// path set, and a failed attempt leaves every slot empty.
//
// A peer chooses the patterns matched against every published message, so
// the walk is bounded: its work (node visits, repetition attempts, literal
// bytes) has a budget given by the caller, and its memory (open choices and
// trail entries) a bound far above what any subject of the bus's longest
// message (4095 bytes) needs with an ordinary pattern. A walk that reaches
// either bound is abandoned with a trace line, and the match fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "regexp/Regexp.h"
#include "regexp/RegexpMatch.h"
#include "regexp/RegexpSets.h"

namespace zarn_regexp {

// One undone-able write of a group slot.
struct RegexpTrailEntry {
  const char** slot;
  const char* previous;
};

// One open choice: where the walk goes on when the path taken since it
// fails. An alternative choice resumes at the ALTERNATIVE node, at input;
// a repetition choice resumes at the continuation node with one character
// fewer than input, down to low, skipping positions where ahead (a node
// the continuation must start with, or null) cannot match.
struct RegexpChoice {
  const unsigned char* node;
  const char* input;
  const char* low;
  const unsigned char* ahead;
  uint32_t trail;  // trail size when the choice was made
  bool repeat;
  bool apart;  // a repetition whose shorter runs cannot start ahead (see apart)
};

// RegexpLead: the repetition every attempt of a program reaches first,
// passing only marks (null when none), the work of an attempt up to it,
// the node its continuation must begin with, and whether the search passes
// the runs of it that cannot go on (see RegexpMatcher::search). Depends on
// the program alone, so a program may work it out once. byRanges (never
// set by FindLead): the runs are a set's of a few ranges, which the
// program's start set is made of, and are passed 64 bytes at a time.
struct RegexpLead {
  const unsigned char* node = nullptr;
  long units = 0;
  const unsigned char* ahead = nullptr;
  bool runs = false;
  bool byRanges = false;
};

class RegexpMatcher {
 public:
  // Open choices allowed (40 bytes each: 40 MiB). Ordinary patterns open a
  // few per character at most: (a|b)* holds two per character, about 8200
  // on a 4095-byte subject, so the bound is over a hundred times what such
  // patterns need there. Only hostile patterns come near.
  static constexpr uint32_t kMaxChoices = 1u << 20;
  // Trail entries allowed (16 bytes each: 16 MiB): group marks passed while
  // a choice is open, two per repetition of a group.
  static constexpr uint32_t kMaxTrail = 1u << 20;
  // Scratch a RegexpMatch keeps after a match (10 MiB and 4 MiB): enough
  // for 64 choices and 64 trail entries per character of a 4095-byte
  // subject, so matches of the bus's messages reuse it; the memory of a
  // match beyond it goes back at once.
  static constexpr size_t kKeptChoices = 1u << 18;
  static constexpr size_t kKeptTrail = 1u << 18;
  static constexpr long kWorkBudget = Regexp::kWorkBudget;

  // RegexpMatcher: a walk of program (compiled with groups groups, its
  // sets' tables in sets) over subject, writing the group slots of result
  // (emptied by the caller) and using its scratch, with budget work units
  // to spend.
  // With eachTry, every shorter run a repetition gives back is tried
  // (the plain walk the counted skip is checked against).
  RegexpMatcher(const unsigned char* program, int groups, const RegexpSets& sets,
                const char* subject, RegexpMatch& result, long budget, bool eachTry = false);

  // tryAt: true when the program matches at p; then slot 0 holds the match
  // and the group slots its groups. On false the slots are empty.
  bool tryAt(const char* p);
  // search: tryAt at the subject start alone when anchored; else at the
  // start and at each later position holding firstChar when it is not 0;
  // else, when the start set is known, at each position holding one of its
  // bytes; else at every position up to and including the terminating NUL.
  // True at the first success.
  // known: the program's lead as FindLead gave it, or null to work it out
  // (an eachTry walk always does).
  bool search(bool anchored, char firstChar, const RegexpStartSet& startSet,
              const RegexpLead* known = nullptr);
  // FindLead: the lead of the program.
  RegexpLead FindLead();
  // Abandoned: a bound was reached; every later attempt fails at once.
  bool Abandoned() const { return m_abandoned; }
  // Deepest, Work: the most choices open at once and the work spent.
  long Deepest() const { return m_deepest; }
  long Work() const { return m_granted - m_budget; }
  // TrimScratch: gives back the scratch of result beyond what is kept.
  static void TrimScratch(RegexpMatch& result) {
    if (result.m_choices.size() > kKeptChoices) std::vector<RegexpChoice>().swap(result.m_choices);
    if (result.m_trail.size() > kKeptTrail) std::vector<RegexpTrailEntry>().swap(result.m_trail);
  }

 private:
  bool run(const unsigned char* node);
  void findLeading();
  bool skipInsideRun(const char*& p);
  bool passRuns(const char*& p, const RegexpStartSet& startSet, const unsigned char* ahead);
  const unsigned char* lookahead(const unsigned char* node) const;
  bool mayStart(const unsigned char* ahead, const char* at) const;
  bool apart(const unsigned char* one, const unsigned char* ahead) const;
  bool spend(long& budget, long units);
  // push: opens a choice; false when the memory bound is reached.
  bool push(const unsigned char* node, const char* input, const char* low,
            const unsigned char* ahead, bool repeat, bool apart = false) {
    if (m_choices == m_choiceCap && !growChoices()) return false;
    m_choiceBase[m_choices++] = RegexpChoice{node, input, low, ahead, m_trail, repeat, apart};
    if (m_choices > m_deepest) m_deepest = m_choices;
    return true;
  }
  // mark: writes at into slot, a slot of group.
  void mark(const char** slot, int group, const char* at) {
    if (m_choices == 0) {
      // No choice can come back past this write: only a failed attempt
      // undoes it, by emptying the slots of the groups so marked.
      m_unrecorded |= uint64_t{1} << group;
    } else {
      if (m_trail == m_trailCap && !growTrail()) return;
      m_trailBase[m_trail++] = RegexpTrailEntry{slot, *slot};
    }
    *slot = at;
  }
  bool growChoices();
  bool growTrail();
  long regrepeat(const unsigned char* node, const char* from);
  bool abandon(const char* why);
  void rollBack(uint32_t to);
  void clearGroups();

  const char* m_error = "";  // codes 3, 4 and 5; dropped with the walk
  const char* m_input;       // input position
  const char* m_start;       // subject start
  const char** m_groupStart;
  const char** m_groupEnd;
  const unsigned char* m_program;
  int m_groups;  // group marks above this belong to no group: damage
  const RegexpSets& m_sets;
  std::vector<RegexpTrailEntry>& m_trailStore;
  std::vector<RegexpChoice>& m_choiceStore;
  RegexpTrailEntry* m_trailBase;  // the stores' memory, and their sizes
  RegexpChoice* m_choiceBase;
  uint32_t m_trailCap;
  uint32_t m_choiceCap;
  uint32_t m_trail = 0;       // trail entries in use
  uint32_t m_choices = 0;     // open choices
  uint64_t m_unrecorded = 0;  // groups marked with no choice open, bit n for group n
  uint32_t m_deepest = 0;
  long m_granted;
  long m_budget;
  bool m_abandoned = false;
  bool m_eachTry;
  // The repetition every attempt reaches first, passing only marks, or
  // null; and where its run ended when the last attempt failed right after
  // it (see search).
  const unsigned char* m_leading = nullptr;
  const char* m_leadEnd = nullptr;
  long m_attemptWork = 0;       // the last attempt's work
  long m_leadUnits = 0;         // the work of an attempt up to m_leading, included
  bool m_byRanges = false;      // the lead's runs are passed by PassRuns
  const char* m_end = nullptr;  // the subject's NUL, once passRuns needs it
};

}  // namespace zarn_regexp
