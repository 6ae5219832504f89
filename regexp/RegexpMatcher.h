// Internal to the pattern engine (use Regexp.h): the backtracking walk of
// one regexec call over a compiled program. Lives on the stack of that call.
//
// The walk recurses only where it must come back: at a real choice between
// alternatives and at each continuation a repetition tries. Group marks are
// written as the walk passes them, each write noted in an undo trail, and a
// choice that fails rolls the trail back; so the slots a successful walk
// leaves are exactly those the deepest pass through each mark along the
// successful path set, and a failed attempt leaves every slot as it was.
//
// A peer chooses the patterns matched against every published message, so
// the walk is bounded twice: its recursion depth stays far within a
// thread's stack, and its work (node visits and repetition attempts) has a
// budget per regexec. A walk that reaches either bound is abandoned with a
// trace line, and the match fails. Ordinary bus patterns stay far below
// both.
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

// One open choice of the backtracking: where to go on when the path taken
// since it fails.
struct RegexpChoice {
  const unsigned char* node;
  const char* input;
  const char* low;
  const unsigned char* ahead;
  uint32_t trail;
  uint8_t kind;
};

class RegexpMatcher {
 public:
  // Recursion levels allowed. A level is one frame of matchNodes, about
  // 100 bytes in an optimised build (about 400 with a sanitizer), so the
  // deepest walk takes about half a megabyte of stack: within the 1 MB a
  // Windows thread gets by default, and an eighth of a Linux thread's.
  // Only hostile patterns come near: a level is spent per open choice,
  // such as each repetition of (a|b)* (about 3300 characters of it fit).
  static constexpr int kMaxDepth = 5000;
  // Node visits and repetition attempts allowed per regexec.
  static constexpr long kWorkBudget = Regexp::kWorkBudget;

  // RegexpMatcher: a walk of program (compiled with groups groups, its
  // sets' tables in sets) over subject, writing the group slots of result
  // (emptied by the caller) and using its scratch, with budget work units
  // to spend.
  RegexpMatcher(const unsigned char* program, int groups, const RegexpSets& sets,
                const char* subject, RegexpMatch& result, long budget);

  // tryAt: true when the program matches at p; then slot 0 holds the match
  // and the group slots its groups. On false the slots are as before.
  bool tryAt(const char* p);
  // search: tryAt at the subject start alone when anchored; else at the
  // start and at each later position holding firstChar when it is not 0;
  // else at every position up to and including the terminating NUL. True
  // at the first success.
  bool search(bool anchored, char firstChar);
  // Abandoned: a bound was reached; every later attempt fails at once.
  bool Abandoned() const { return m_abandoned; }
  // Deepest, Work: the deepest recursion and the work spent so far.
  int Deepest() const { return m_deepest; }
  long Work() const { return m_granted - m_budget; }

 private:
  struct Lookahead;
  Lookahead lookahead(const unsigned char* node) const;
  bool mayStart(const Lookahead& ahead, const char* at) const;
  bool matchNodes(const unsigned char* node);
  bool recurse(const unsigned char* node);
  long regrepeat(const unsigned char* node);
  bool abandon(const char* why);
  void mark(const char** slot);
  void rollBack(size_t to);

  std::string m_error;  // codes 3, 4 and 5; dropped with the walk
  const char* m_input;  // input position
  const char* m_start;  // subject start
  const char** m_groupStart;
  const char** m_groupEnd;
  const unsigned char* m_program;
  int m_groups;  // group marks above this belong to no group: damage
  const RegexpSets& m_sets;
  std::vector<RegexpTrailEntry>& m_trail;
  int m_depth = 0;
  int m_deepest = 0;
  long m_granted;
  long m_budget;
  bool m_abandoned = false;
};

}  // namespace zarn_regexp
