// The shortcut of the kRuns shape, such as ([a-z]+)=([0-9]+) (see
// RegexpProgram::Shortcut).
#include <cstring>

#include "regexp/RegexpProgram.h"
#include "regexp/RegexpRunScan.h"

namespace zarn_regexp {

// The walk's work on the kRuns shape: none when the subject lacks the
// literal, which the walk looks for first; the runs passed as passRuns
// counts them; then at the first byte of a run of k that ends on the
// literal's first byte, the attempt spends the lead's units, one for the
// try of the longest run, one for the close mark and what the literal node
// compares (one, and one per byte after the first while they agree), then
// the tail's (see shortcutTail). Should the literal or the tail fail, the
// attempt fails after giving back the shorter runs, k - 1 tries; the
// attempts at the run's k - 1 later bytes reach the same end and fail the
// same way, each a try cheaper; and the search goes on after the run. A
// run of more than one byte leaves a choice open, the tail another.
int RegexpProgram::runShortcut(const char* subject, RegexpMatch& result, long granted) const {
  const Shortcut& s = m_shortcut;
  if ((s.length == 1 ? std::strchr(subject, s.literal[0]) : std::strstr(subject, s.literal)) ==
      nullptr)
    return 1;
  const uint8_t* takes = m_sets.FirstTakes(NodeOperand(m_lead.node));
  const RegexpRanges& ranges = m_sets.FirstRanges();
  const char* end = subject + std::strlen(subject);
  long work = 0, deepest = 0;
  for (const char* p = m_startSet.Scan(subject); *p != '\0'; p = m_startSet.Scan(p)) {
    long owed = 0;
    p = PassRuns(p, end, takes, ranges, s.literal[0], m_lead.units, owed, granted - work);
    work += owed;
    if (work > granted) return 0;
    if (*p == '\0') break;
    const char* run = p;
    while (takes[static_cast<unsigned char>(*run)] != 0) ++run;
    const long k = run - p;
    std::size_t same = 0;
    while (same < s.length && run[same] == s.literal[same]) ++same;
    long tries = m_lead.units + 2 + static_cast<long>(same);
    if (k > 1 && deepest < 1) deepest = 1;
    const char* matchEnd = nullptr;
    if (same == s.length &&
        shortcutTail(run + s.length, k > 1, tries, deepest, result, 2, &matchEnd)) {
      work += tries;
      if (work > granted) {
        for (int n = 1; n <= m_groups; ++n) result.m_groupStart[n] = result.m_groupEnd[n] = nullptr;
        return 0;
      }
      result.m_groupStart[1] = p;
      result.m_groupEnd[1] = run;
      result.m_groupStart[0] = p;
      result.m_groupEnd[0] = matchEnd;
      result.m_work = work;
      result.m_deepest = deepest;
      return 1;
    }
    work += k * tries + k * (k - 1) / 2;
    if (work > granted) return 0;
    p = run;
  }
  result.m_work = work;
  result.m_deepest = deepest;
  return 1;
}

}  // namespace zarn_regexp
