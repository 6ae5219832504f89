// PatternCheck: tells, before the tool binds its patterns, which of them
// the bus's pattern engine cannot compile, with the engine's own error
// text (the text a peer would answer with).
#pragma once

#include <string>
#include <vector>

namespace zarn_tool {

// PatternProblem: one pattern that cannot be used, and why.
struct PatternProblem {
  std::string pattern;
  std::string error;  // the pattern engine's error text, e.g. "unmatched ()"
};

// CheckPatterns: compiles each pattern as a peer would. Returns false when
// the check itself could not run (failure says why; this engine-only check
// always runs); otherwise true, with problems listing, in the order given,
// the patterns that do not compile. Any thread.
bool CheckPatterns(const std::vector<std::string>& patterns, std::vector<PatternProblem>* problems,
                   std::string* failure);

}  // namespace zarn_tool
