// Internal to the pattern engine (use Regexp.h): the backtracking walk of
// one regexec call over a compiled program. Lives on the stack of that call.
//
// A peer chooses the patterns matched against every published message, so
// the walk is bounded twice: its recursion depth stays far within a
// thread's stack, and its work (node visits and repetition attempts) has a
// budget per regexec. A walk that reaches either bound is abandoned with a
// trace line, and the match fails. Ordinary bus patterns stay far below
// both.
#pragma once

#include <string>

namespace zarn_regexp {

class RegexpMatcher {
 public:
  // Recursion levels allowed; each costs one small frame of matchNodes.
  static constexpr int kMaxDepth = 10000;
  // Node visits and repetition attempts allowed per regexec.
  static constexpr long kWorkBudget = 50000000;

  // RegexpMatcher: a walk of program over subject, writing the group
  // tables groupStart and groupEnd (40 slots each, emptied by the caller).
  RegexpMatcher(const unsigned char* program, const char* subject, const char** groupStart,
                const char** groupEnd);

  // tryAt: true when the program matches at p; then slot 0 holds the match.
  bool tryAt(const char* p);
  // Abandoned: a bound was reached; every later attempt fails at once.
  bool Abandoned() const { return m_abandoned; }

 private:
  bool matchNodes(const unsigned char* node);
  bool recurse(const unsigned char* node);
  long regrepeat(const unsigned char* node);
  bool abandon(const char* why);

  std::string m_error;  // codes 3, 4 and 5; dropped with the walk
  const char* m_input;  // input position
  const char* m_start;  // subject start
  const char** m_groupStart;
  const char** m_groupEnd;
  const unsigned char* m_program;
  int m_depth = 0;
  long m_budget = kWorkBudget;
  bool m_abandoned = false;
};

}  // namespace zarn_regexp
