#include "regexp/RegexpMatcher.h"

#include <cstring>

#include "platform/trace.h"
#include "regexp/RegexpError.h"
#include "regexp/RegexpOpcodes.h"
#include "regexp/RegexpRunScan.h"

namespace zarn_regexp {

namespace {

// ASCII only: bytes from 0x80 up are never word characters.
inline bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

inline unsigned char Byte(const char* p) { return static_cast<unsigned char>(*p); }

// The end of the run from p of the bytes takes marks (never the NUL), four
// bytes a round; each is read only after those before it were taken.
inline const char* RunEnd(const uint8_t* takes, const char* p) {
  const char* q = p;
  for (;; q += 4) {
    if (takes[Byte(q)] == 0) return q;
    if (takes[Byte(q + 1)] == 0) return q + 1;
    if (takes[Byte(q + 2)] == 0) return q + 2;
    if (takes[Byte(q + 3)] == 0) return q + 3;
  }
}

}  // namespace

RegexpMatcher::RegexpMatcher(const unsigned char* program, int groups, const RegexpSets& sets,
                             const char* subject, RegexpMatch& result, long budget, bool eachTry)
    : m_input(subject),
      m_start(subject),
      m_groupStart(result.m_groupStart),
      m_groupEnd(result.m_groupEnd),
      m_program(program),
      m_groups(groups),
      m_sets(sets),
      m_trailStore(result.m_trail),
      m_choiceStore(result.m_choices),
      m_trailBase(result.m_trail.data()),
      m_choiceBase(result.m_choices.data()),
      m_trailCap(static_cast<uint32_t>(result.m_trail.size())),
      m_choiceCap(static_cast<uint32_t>(result.m_choices.size())),
      m_granted(budget),
      m_budget(budget),
      m_eachTry(eachTry) {}

bool RegexpMatcher::tryAt(const char* p) {
  if (m_abandoned) return false;
  m_input = p;
  m_choices = 0;
  m_trail = 0;
  m_unrecorded = 0;
  m_leadEnd = nullptr;
  const long before = m_budget;
  if (!run(m_program + 1)) {
    m_attemptWork = before - m_budget;
    rollBack(0);
    if (m_unrecorded != 0) clearGroups();
    return false;
  }
  m_groupStart[0] = p;
  m_groupEnd[0] = m_input;
  return true;
}

// A pattern that begins with a repetition, such as ([a-z]+)=, fails at p
// when the run from p cannot go on where it ends; the attempts at the
// later positions of that run, which the search makes next (each holds a
// byte of the run, so of the start set), reach the same end the same way,
// and fail there too, each a unit cheaper per byte it starts later. Their
// work is counted, and the search goes on at the run's end.
void RegexpMatcher::findLeading() {
  const unsigned char* node = m_program + 1;
  for (int steps = 0; node != nullptr && steps < 8 && !m_eachTry; ++steps) {
    const unsigned char op = node[0];
    if (op == ALTERNATIVE) {
      const unsigned char* next = NextNode(node);
      if (next != nullptr && next[0] == ALTERNATIVE) return;
      node = NodeOperand(node);
    } else if (op == EMPTY || (GroupOpened(op) != 0 && GroupOpened(op) <= m_groups)) {
      node = NextNode(node);
    } else {
      if (op == REPEAT_ANY || op == REPEAT_SOME) {
        m_leading = node;
        m_leadUnits = steps + 1;
      }
      return;
    }
  }
}

// The attempts at every byte of a run from p that cannot go on where it
// ends (the leading repetition is a + whose run cannot go on there) fail
// there: their work, the attempt at p + i spending m_leadUnits + k - i for
// a run of k, is counted instead, and p moves on to the next start after
// the run, run after run, up to the first run that may go on (or the NUL).
// False when the work counted passes the budget: the walk is abandoned.
bool RegexpMatcher::passRuns(const char*& p, const RegexpStartSet& startSet,
                             const unsigned char* ahead) {
  const unsigned char* one = NodeOperand(m_leading);
  const uint8_t* takes = one[0] == LITERAL ? nullptr : m_sets.FirstTakes(one);
  // What a run must end on to go on (see apart): ahead's byte, or the NUL.
  const char goesOn = ahead[0] == LITERAL ? static_cast<char>(ahead[NODE_HEAD]) : '\0';
  long owed = 0;
  const char* q = p;
  while (*q != '\0') {
    const char* end = q;
    if (takes != nullptr)
      end = RunEnd(takes, q);
    else
      end += regrepeat(one, q);
    const long k = end - q;
    if (k < 1 || *end == goesOn) break;
    owed += k * m_leadUnits + k * (k + 1) / 2;
    if (owed > m_budget) break;  // abandoned below, where the walk's count runs out
    q = startSet.Scan(end);
  }
  p = q;
  return spend(m_budget, owed);
}

bool RegexpMatcher::skipInsideRun(const char*& p) {
  if (m_leadEnd == nullptr || m_leadEnd <= p + 1) return true;
  // The attempt at p + i spends m_attemptWork - i, for i from 1 to k - 1.
  const long k = m_leadEnd - p;
  const long units = (k - 1) * m_attemptWork - k * (k - 1) / 2;
  if (!spend(m_budget, units)) return false;
  p = m_leadEnd - 1;
  return true;
}

RegexpLead RegexpMatcher::FindLead() {
  findLeading();
  RegexpLead lead;
  lead.node = m_leading;
  lead.units = m_leadUnits;
  if (m_leading == nullptr) return lead;
  lead.ahead = lookahead(NextNode(m_leading));
  const unsigned char one = NodeOperand(m_leading)[0];
  lead.runs = m_leading[0] == REPEAT_SOME &&
              (one == LITERAL || one == IN_SET || one == NOT_IN_SET) &&
              apart(NodeOperand(m_leading), lead.ahead);
  return lead;
}

bool RegexpMatcher::search(bool anchored, char firstChar, const RegexpStartSet& startSet,
                           const RegexpLead* known) {
  const char* subject = m_start;
  if (anchored) return tryAt(subject);
  RegexpLead lead;
  if (firstChar == 0) {
    if (known == nullptr || m_eachTry) {
      lead = FindLead();
    } else {
      lead = *known;
      m_leading = lead.node;
      m_leadUnits = lead.units;
      m_byRanges = lead.byRanges;
    }
  }
  if (firstChar != 0) {
    // The subject start, then every later position holding firstChar.
    for (const char* p = subject;;) {
      if (tryAt(p)) return true;
      if (m_abandoned || *p == '\0') return false;
      p = std::strchr(p + 1, firstChar);
      if (p == nullptr) return false;
    }
  }
  if (startSet.known) {
    const unsigned char* ahead = lead.ahead;
    const bool runs = lead.runs;
    // The runs by the ranges of the lead's set (see RegexpLead::byRanges):
    // the bytes it takes, and the one its runs must end on to go on.
    const uint8_t* takes = m_byRanges ? m_sets.FirstTakes(NodeOperand(m_leading)) : nullptr;
    const char goesOn = runs && ahead[0] == LITERAL ? static_cast<char>(ahead[NODE_HEAD]) : '\0';
    // A match consumes a character, so the NUL is no start either.
    for (const char* p = startSet.Scan(subject); *p != '\0';) {
      if (takes != nullptr) {
        if (m_end == nullptr) m_end = p + std::strlen(p);
        long owed = 0;
        p = PassRuns(p, m_end, takes, m_sets.FirstRanges(), goesOn, m_leadUnits, owed, m_budget);
        if (!spend(m_budget, owed) || *p == '\0') return false;
      } else if (runs && (!passRuns(p, startSet, ahead) || *p == '\0')) {
        return false;
      }
      if (tryAt(p)) return true;
      if (m_abandoned || !skipInsideRun(p)) return false;
      p = startSet.Scan(p + 1);
    }
    return false;
  }
  for (const char* p = subject;; ++p) {
    if (tryAt(p)) return true;
    if (m_abandoned || *p == '\0' || !skipInsideRun(p)) return false;
  }
}

bool RegexpMatcher::growTrail() {
  if (m_trailStore.size() >= kMaxTrail) return abandon("too many open choices");
  m_trailStore.resize(m_trailStore.empty() ? 64 : 2 * m_trailStore.size());
  m_trailBase = m_trailStore.data();
  m_trailCap = static_cast<uint32_t>(m_trailStore.size());
  return true;
}

bool RegexpMatcher::growChoices() {
  if (m_choiceStore.size() >= kMaxChoices) return abandon("too many open choices");
  m_choiceStore.resize(m_choiceStore.empty() ? 64 : 2 * m_choiceStore.size());
  m_choiceBase = m_choiceStore.data();
  m_choiceCap = static_cast<uint32_t>(m_choiceStore.size());
  return true;
}

void RegexpMatcher::rollBack(uint32_t to) {
  while (m_trail > to) {
    const RegexpTrailEntry& e = m_trailBase[--m_trail];
    *e.slot = e.previous;
  }
}

void RegexpMatcher::clearGroups() {
  for (uint64_t left = m_unrecorded; left != 0; left &= left - 1) {
    int n = 0;
    while (((left >> n) & 1) == 0) ++n;
    m_groupStart[n] = m_groupEnd[n] = nullptr;
  }
}

bool RegexpMatcher::abandon(const char* why) {
  if (!m_abandoned) {
    m_abandoned = true;
    ZarnTrace("regexec: match abandoned, %s\n", why);
  }
  return false;
}

// The node the continuation of a repetition must match first, looking past
// the nodes that match the empty string without choosing (group marks,
// EMPTY, LOOP_BACK, an ALTERNATIVE without a second choice), or null when
// it may begin anyhow: a continuation that would fail on its first
// character is not tried at all.
const unsigned char* RegexpMatcher::lookahead(const unsigned char* node) const {
  for (int steps = 0; node != nullptr && steps < 8; ++steps) {
    const unsigned char op = node[0];
    switch (op) {
      case LITERAL:
      case IN_SET:
      case NOT_IN_SET:
      case AT_END:
        return node;
      case EMPTY:
      case LOOP_BACK:
        node = NextNode(node);
        continue;
      case ALTERNATIVE: {
        const unsigned char* next = node + NodeLink(node);
        if (next != node && next[0] == ALTERNATIVE) return nullptr;
        node = NodeOperand(node);
        continue;
      }
      default:
        // Every group mark, opening or closing: the codes between GROUP_OPEN
        // and GROUP_CLOSE_HIGH + GROUP_SLOTS but the two unnumbered ones.
        if (op <= GROUP_OPEN || op >= GROUP_CLOSE_HIGH + GROUP_SLOTS || op == GROUP_CLOSE ||
            (op >= GROUP_OPEN_HIGH && op < GROUP_OPEN_HIGH + LOW_GROUP_LIMIT))
          return nullptr;
        node = NextNode(node);
        continue;
    }
  }
  return nullptr;
}

bool RegexpMatcher::mayStart(const unsigned char* ahead, const char* at) const {
  if (ahead == nullptr) return true;
  switch (ahead[0]) {
    case LITERAL:
      return Byte(at) == ahead[NODE_HEAD];
    case IN_SET:
      return *at != '\0' && m_sets.Member(ahead, Byte(at));
    case NOT_IN_SET:
      return *at != '\0' && !m_sets.Member(ahead, Byte(at));
    default:  // AT_END
      return *at == '\0';
  }
}

// Whether no byte the one-character node one repeats can start ahead: then
// of the runs a repetition may give back, only the longest can go on, and
// the walk can count the shorter ones' failed tries without making them.
// A literal whose first byte the node takes, or a set, may start inside a
// run; the end of the subject never does (no run takes the NUL).
bool RegexpMatcher::apart(const unsigned char* one, const unsigned char* ahead) const {
  if (ahead == nullptr || m_eachTry) return false;
  if (ahead[0] == AT_END) return true;
  if (ahead[0] != LITERAL) return false;
  const unsigned char c = ahead[NODE_HEAD];
  if (c == 0) return true;
  switch (one[0]) {
    case ANY_CHAR:
      return false;
    case LITERAL:
      return one[NODE_HEAD] != c;
    case IN_SET:
      return !m_sets.Member(one, c);
    case NOT_IN_SET:
      return m_sets.Member(one, c);
    default:  // regrepeat takes no byte of it
      return true;
  }
}

// spend: takes units tries, a unit each, from budget, as the walk's loop
// over them would: false, the walk abandoned, when the budget runs out on
// the way.
bool RegexpMatcher::spend(long& budget, long units) {
  if (budget - units < 0) {
    budget = -1;
    return abandon("too much work");
  }
  budget -= units;
  return true;
}

// The walk from node at the input position: true once it reaches FINISH.
// A step that fails goes back to the latest open choice; with none left
// the attempt fails.
bool RegexpMatcher::run(const unsigned char* node) {
  // The input position and the budget live in locals while the walk runs.
  const char* in = m_input;
  long budget = m_budget;
  auto leave = [&](bool result) {
    m_input = in;
    m_budget = budget;
    return result;
  };
  for (;;) {
    // Forward, along the chain, until FINISH or a failure.
    for (;;) {
      if (node == nullptr) {
        m_error = regerror(4);
        break;
      }
      if (--budget < 0) return leave(abandon("too much work"));
      const unsigned char* next = NextNode(node);
      const unsigned char op = node[0];
      bool failed = false;
      switch (op) {
        case FINISH:
          return leave(true);
        case AT_START:
          failed = in != m_start;
          break;
        case AT_END:
          failed = *in != '\0';
          break;
        case WORD_START:
          failed = !IsWordChar(*in) || (in > m_start && IsWordChar(in[-1]));
          break;
        case WORD_END:
          failed = IsWordChar(*in);
          break;
        case ANY_CHAR:
          failed = *in == '\0';
          ++in;
          break;
        case IN_SET:
          failed = *in == '\0' || !m_sets.Member(node, Byte(in));
          ++in;
          break;
        case NOT_IN_SET:
          failed = *in == '\0' || m_sets.Member(node, Byte(in));
          ++in;
          break;
        case LITERAL: {
          const char* literal = reinterpret_cast<const char*>(NodeOperand(node));
          if (*literal != *in) {
            failed = true;
            break;
          }
          if (*literal == '\0') break;  // only a damaged program has an empty literal
          const char* end = in + 1;
          for (++literal; *literal != '\0'; ++literal, ++end)
            if (*literal != *end) break;
          // A long literal is work in proportion to its length.
          budget -= end - in - 1;
          failed = *literal != '\0';
          in = end;
          break;
        }
        case EMPTY:
        case LOOP_BACK:
          break;
        case ALTERNATIVE:
          // With a second choice, come back to it if this one fails.
          if (next != nullptr && next[0] == ALTERNATIVE && !push(next, in, nullptr, nullptr, false))
            return leave(false);
          next = NodeOperand(node);
          break;
        case REPEAT_ANY:
        case REPEAT_SOME: {
          const long k = regrepeat(NodeOperand(node), in);
          const long min = op == REPEAT_ANY ? 0 : 1;
          if (k < min) {
            failed = true;
            break;
          }
          const char* low = in + min;
          const unsigned char* ahead = lookahead(next);
          const bool runApart = apart(NodeOperand(node), ahead);
          // The longest run first; shorter ones stay open as one choice.
          const char* at = in + k;
          if (runApart) {
            if (--budget < 0) return leave(abandon("too much work"));
            if (!mayStart(ahead, at)) {
              if (!spend(budget, k - min)) return leave(false);
              if (node == m_leading && m_choices == 0) m_leadEnd = at;
              failed = true;
              break;
            }
          } else if (ahead != nullptr && ahead[0] == LITERAL) {
            const char c = static_cast<char>(ahead[NODE_HEAD]);
            for (; at >= low; --at) {
              if (--budget < 0) return leave(abandon("too much work"));
              if (*at == c) break;
            }
          } else {
            for (; at >= low; --at) {
              if (--budget < 0) return leave(abandon("too much work"));
              if (mayStart(ahead, at)) break;
            }
          }
          if (at < low) {
            failed = true;
            break;
          }
          if (at > low && !push(next, at, low, ahead, true, runApart)) return leave(false);
          in = at;
          break;
        }
        default: {
          int n = GroupOpened(op);
          if (n != 0 && n <= m_groups) {
            mark(&m_groupStart[n], n, in);
          } else if ((n = GroupClosed(op)) != 0 && n <= m_groups) {
            mark(&m_groupEnd[n], n, in);
          } else {
            m_error = regerror(3);
            failed = true;
          }
          if (m_abandoned) return leave(false);
          break;
        }
      }
      if (failed) break;
      node = next;
    }

    // Back to the latest open choice that still has a way on.
    for (;;) {
      if (m_choices == 0) return leave(false);
      RegexpChoice& choice = m_choiceBase[m_choices - 1];
      rollBack(choice.trail);
      if (!choice.repeat) {
        const unsigned char* alt = choice.node;
        in = choice.input;
        const unsigned char* following = NextNode(alt);
        if (following != nullptr && following[0] == ALTERNATIVE)
          choice.node = following;
        else
          --m_choices;  // the last alternative decides alone
        node = NodeOperand(alt);
        break;
      }
      if (choice.apart) {
        // Every shorter run fails at once: only their tries are counted.
        if (!spend(budget, choice.input - choice.low)) return leave(false);
        --m_choices;
        continue;
      }
      const char* at = choice.input - 1;
      for (; at >= choice.low; --at) {
        if (--budget < 0) return leave(abandon("too much work"));
        if (mayStart(choice.ahead, at)) break;
      }
      if (at < choice.low) {
        --m_choices;
        continue;
      }
      node = choice.node;
      in = at;
      if (at == choice.low)
        --m_choices;
      else
        choice.input = at;
      break;
    }
  }
}

long RegexpMatcher::regrepeat(const unsigned char* node, const char* from) {
  const char* in = from;
  switch (node[0]) {
    case ANY_CHAR:
      return static_cast<long>(std::strlen(in));
    case IN_SET:
    case NOT_IN_SET: {
      // IN_SET takes its members, NOT_IN_SET the other bytes; neither the
      // NUL. The set's table is looked up once for the whole run.
      if (const uint8_t* first = m_sets.FirstTakes(node)) {
        while (first[Byte(in)] != 0) ++in;
        break;
      }
      if (const uint64_t* takes = m_sets.Takes(node)) {
        while (RegexpSets::Taken(takes, Byte(in))) ++in;
        break;
      }
      const bool member = node[0] == IN_SET;
      while (*in != '\0' && m_sets.Member(node, Byte(in)) == member) ++in;
      break;
    }
    case LITERAL: {
      const char first = static_cast<char>(node[NODE_HEAD]);
      if (first == '\0') return 0;
      while (*in == first) ++in;
      break;
    }
    default:
      m_error = regerror(5);
      return 0;
  }
  return static_cast<long>(in - from);
}

}  // namespace zarn_regexp
