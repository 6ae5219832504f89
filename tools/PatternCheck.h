// PatternCheck: tells, before the tool binds its patterns, which of them
// the bus's pattern engine cannot compile, with the engine's own error
// text. The engine is internal to the library; what the library exports is
// the peer side that compiles every pattern it is sent and reports a
// failure through its trace line. So the check offers the patterns to a
// private peer over loopback and reads those lines.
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
// the check itself could not run (failure says why); otherwise true, with
// problems listing the patterns that do not compile or cannot be carried
// by the line protocol. Application thread; installs a trace sink for its
// duration (none may be installed by the caller meanwhile).
bool CheckPatterns(const std::vector<std::string>& patterns, std::vector<PatternProblem>* problems,
                   std::string* failure);

}  // namespace zarn_tool
