#include "tools/PatternCheck.h"

#include "bus/Zarn.h"

namespace zarn_tool {

bool CheckPatterns(const std::vector<std::string>& patterns, std::vector<PatternProblem>* problems,
                   std::string*) {
  problems->clear();
  for (const auto& p : patterns) {
    std::string error;
    if (!Zarn::CheckPattern(p.c_str(), &error)) problems->push_back({p, error});
  }
  return true;
}

}  // namespace zarn_tool
