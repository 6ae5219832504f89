#include "bus/CaptureCheck.h"

#include <cstddef>

#include "bus/ScratchPool.h"
#include "regexp/Regexp.h"

namespace {

// Where one group stands in the pattern text.
struct GroupSpan {
  std::size_t begin;              // first byte after its '('
  std::size_t end;                // its ')'
  int parent;                     // the enclosing group, -1 at the top
  bool optional;                  // followed by '*' or '?'
  std::vector<std::size_t> bars;  // its own top-level '|'
};

// Reads the groups of a pattern that compiled, by the compiler's rules: a
// backslash takes the next byte literally; a set runs to its first ']'
// after an optional '^' and a leading ']' or '-', with no escapes inside.
std::vector<GroupSpan> ReadGroups(const std::string& p, bool& topBar) {
  std::vector<GroupSpan> groups;
  std::vector<int> open;
  topBar = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    switch (p[i]) {
      case '\\':
        ++i;
        break;
      case '[':
        ++i;
        if (i < p.size() && p[i] == '^') ++i;
        if (i < p.size() && (p[i] == ']' || p[i] == '-')) ++i;
        while (i < p.size() && p[i] != ']') ++i;
        break;
      case '(':
        groups.push_back({i + 1, 0, open.empty() ? -1 : open.back(), false, {}});
        open.push_back(static_cast<int>(groups.size()) - 1);
        break;
      case ')': {
        if (open.empty()) break;
        GroupSpan& g = groups[open.back()];
        open.pop_back();
        g.end = i;
        g.optional = i + 1 < p.size() && (p[i + 1] == '*' || p[i + 1] == '?');
        break;
      }
      case '|':
        if (open.empty())
          topBar = true;
        else
          groups[open.back()].bars.push_back(i);
        break;
      default:
        break;
    }
  }
  return groups;
}

// WithoutWordEdges: sub with its word-boundary marks taken out. A mark
// looks at the bytes beside it, which for one at a capture's edge lie
// outside the capture: `(\<)b` captures "" before "b", which `^\<$` alone
// refuses. Without the marks a sub-pattern accepts at least what it
// accepted, so a genuine capture still passes. Set contents are copied as
// they are, since a backslash is an ordinary byte there.
std::string WithoutWordEdges(const std::string& sub) {
  std::string out;
  out.reserve(sub.size());
  for (std::size_t i = 0; i < sub.size(); ++i) {
    const char c = sub[i];
    if (c == '\\' && i + 1 < sub.size()) {
      const char next = sub[++i];
      if (next != '<' && next != '>') {
        out += c;
        out += next;
      }
      continue;
    }
    out += c;
    if (c != '[') continue;
    // The set, to its first ']' after an optional '^' and a leading ']' or '-'.
    std::size_t j = i + 1;
    if (j < sub.size() && sub[j] == '^') ++j;
    if (j < sub.size() && (sub[j] == ']' || sub[j] == '-')) ++j;
    while (j < sub.size() && sub[j] != ']') ++j;
    const std::size_t last = j < sub.size() ? j : sub.size() - 1;
    out.append(sub, i + 1, last - i);
    i = last;
  }
  return out;
}

}  // namespace

CaptureCheck::CaptureCheck(const char* pattern) {
  const std::string text = pattern ? pattern : "";
  {
    Regexp whole(text.c_str(), false);
    m_compiled = whole.IsCompiled();
  }
  if (!m_compiled) return;
  bool topBar = false;
  const std::vector<GroupSpan> spans = ReadGroups(text, topBar);
  // A group is set by every match when nothing on its way from the top
  // can be skipped: no '*' or '?' after it or an enclosing group, and no
  // '|' beside it or beside one of them.
  std::vector<bool> required(spans.size(), false);
  for (std::size_t g = 0; g < spans.size(); ++g) {
    const GroupSpan& s = spans[g];
    const bool levelHasBar = s.parent < 0 ? topBar : !spans[s.parent].bars.empty();
    const bool parentRequired = s.parent < 0 || required[s.parent];
    required[g] = !s.optional && !levelHasBar && parentRequired;
  }
  while (m_required < static_cast<int>(required.size()) && required[m_required]) ++m_required;

  m_groups.resize(spans.size());
  for (std::size_t g = 0; g < spans.size(); ++g) {
    const GroupSpan& s = spans[g];
    std::size_t from = s.begin;
    std::vector<std::size_t> cuts = s.bars;
    cuts.push_back(s.end);
    for (std::size_t cut : cuts) {
      std::string anchored = "^" + WithoutWordEdges(text.substr(from, cut - from)) + "$";
      std::unique_ptr<Regexp> re(new Regexp(anchored.c_str(), false));
      if (!re->IsCompiled()) {
        m_groups[g].alternatives.clear();  // not checked rather than wrongly refused
        break;
      }
      m_groups[g].alternatives.push_back(std::move(re));
      from = cut + 1;
    }
  }
}

CaptureCheck::~CaptureCheck() = default;

bool CaptureCheck::Accepts(int argc, const char* const* argv) const {
  if (!m_compiled || argc < m_required || argc > Groups()) return false;
  // Never destroyed: a check may still run while the process ends.
  static auto* matches = new ScratchPool<RegexpMatch>(64);
  const ScratchPool<RegexpMatch>::Lease lease(*matches);
  RegexpMatch& match = *lease;
  long budget = Regexp::kWorkBudget;
  for (int i = 0; i < argc; ++i) {
    const Group& group = m_groups[i];
    if (group.alternatives.empty()) continue;
    bool whole = false;
    for (const auto& alternative : group.alternatives) {
      if (alternative->Match(argv[i], match, budget)) {
        whole = true;
        break;
      }
      if (match.Abandoned()) return false;
    }
    if (!whole) return false;
  }
  return true;
}
