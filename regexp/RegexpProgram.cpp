#include "regexp/RegexpProgram.h"

#include <cstring>

#include "platform/trace.h"
#include "regexp/RegexpEmitter.h"
#include "regexp/RegexpError.h"
#include "regexp/RegexpLiteralScan.h"
#include "regexp/RegexpMatcher.h"
#include "regexp/RegexpSizer.h"

namespace zarn_regexp {

RegexpProgram::RegexpProgram(const char* pattern, bool ignoreCase, int maxProgramSize,
                             long maxCompileWork) {
  if (maxProgramSize > PROGRAM_SIZE_LIMIT - 1) maxProgramSize = PROGRAM_SIZE_LIMIT - 1;
  if (ignoreCase && pattern != nullptr) {
    std::unique_ptr<char[]> folded(new char[4 * std::strlen(pattern) + 1]);
    foldCase(pattern, folded.get());
    m_compiled = regcomp(folded.get(), maxProgramSize, maxCompileWork);
  } else {
    m_compiled = regcomp(pattern, maxProgramSize, maxCompileWork);
  }
}

RegexpProgram::~RegexpProgram() = default;

void RegexpProgram::foldCase(const char* pattern, char* out) {
  bool inSet = false;
  for (const char* p = pattern; *p != '\0'; ++p) {
    char c = *p;
    if (c == '[') {
      inSet = true;
    } else if (c == ']') {
      inSet = false;
    } else if (!inSet && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      char lower = static_cast<char>(c | 0x20);
      *out++ = '[';
      *out++ = static_cast<char>(lower - 'a' + 'A');
      *out++ = lower;
      *out++ = ']';
      continue;
    }
    *out++ = c;
  }
  *out = '\0';
}

bool RegexpProgram::regcomp(const char* text, int maxProgramSize, long maxCompileWork) {
  if (text == nullptr) {
    regerror(10, m_error);
    return false;
  }

  int flags = 0;
  {
    RegexpSizer sizer(text);
    if (sizer.parseAlternatives(false, &flags) == nullptr) {
      m_error = sizer.Error();
      return false;
    }
    if (sizer.Size() > maxProgramSize) {
      regerror(11, m_error);
      return false;
    }
    m_size = static_cast<int>(sizer.Size());
  }
  m_program.reset(new unsigned char[m_size]);

  {
    RegexpEmitter emitter(text, m_program.get(), m_size, maxCompileWork);
    const bool written = emitter.parseAlternatives(false, &flags) != nullptr;
    m_compileWork = emitter.Work();
    if (!written) {
      // Only the work bound fails here after a clean first pass; leave no
      // half-made program.
      m_error = emitter.Error();
      m_program.reset();
      m_size = 0;
      return false;
    }
    ZARN_ASSERT_TEXT(emitter.Written() == m_size, "regexp sizing mismatch");
    m_groups = emitter.Groups();
  }
  m_sets.Build(m_program.get(), m_size);
  m_startSet = m_sets.StartSetOf(m_program.get() + 1);

  const unsigned char* top = m_program.get() + 1;
  const unsigned char* after = NextNode(top);
  if (after != nullptr && after[0] == FINISH) {
    const unsigned char* first = NodeOperand(top);
    if (first[0] == LITERAL)
      m_firstChar = static_cast<char>(first[NODE_HEAD]);
    else if (first[0] == AT_START)
      m_anchored = true;
    findLiteral(first);
    findShortcut(top);
    if (m_shortcut.kind == Shortcut::kNone && m_anchored && m_mustContain == nullptr)
      findRefusal(top);
    if (!m_anchored && m_firstChar == 0 && m_size <= kLeadProgramLimit) {
      RegexpMatch scratch;
      RegexpMatcher matcher(m_program.get(), m_groups, m_sets, "", scratch, 1);
      m_lead = matcher.FindLead();
      // The search goes from one byte of the start set to the next run of
      // the lead's set: PassRuns finds both by that set's ranges.
      const RegexpRanges& ranges = m_sets.FirstRanges();
      const uint8_t* takes =
          m_lead.node != nullptr ? m_sets.FirstTakes(NodeOperand(m_lead.node)) : nullptr;
      m_lead.byRanges = m_lead.runs && takes != nullptr && ranges.count > 0 && m_startSet.known &&
                        std::memcmp(m_startSet.stop + 1, takes + 1, 255) == 0;
      m_leadProgram.assign(reinterpret_cast<const char*>(m_program.get()), m_size);
    }
    if (flags & REPEAT_START) {
      size_t longest = 0;
      for (const unsigned char* node = first; node != nullptr; node = NextNode(node)) {
        if (node[0] != LITERAL) continue;
        const char* literal = reinterpret_cast<const char*>(NodeOperand(node));
        size_t length = std::strlen(literal);
        if (length >= longest) {
          longest = length;
          m_mustContain = literal;
        }
      }
    }
    if (m_shortcut.kind == Shortcut::kNone) findRunShortcut(top);
  }
  return true;
}

// The nodes along the chain of the one top-level sequence are each passed
// by every match, in order (choices and repetitions keep what they may skip
// in operands, off the chain): each literal among them is in every match,
// and one right after a leading ^ begins it.
void RegexpProgram::findLiteral(const unsigned char* first) {
  if (first[0] == AT_START) {
    const unsigned char* next = NextNode(first);
    if (next != nullptr && next[0] == LITERAL) {
      m_literal = reinterpret_cast<const char*>(NodeOperand(next));
      m_literalAnchored = !m_literal.empty();
      if (m_literalAnchored) return;
    }
  }
  for (const unsigned char* node = first; node != nullptr; node = NextNode(node)) {
    if (node[0] != LITERAL) continue;
    const char* literal = reinterpret_cast<const char*>(NodeOperand(node));
    if (std::strlen(literal) > m_literal.size()) m_literal = literal;
  }
}

// The shortcut's shapes, as the emitter writes them: the top-level
// ALTERNATIVE holding [AT_START] LITERAL, then optionally a gap (GROUP_OPEN
// 1, an ALTERNATIVE of one choice holding REPEAT_ANY or REPEAT_SOME of
// ANY_CHAR, GROUP_CLOSE 1, LITERAL), then optionally a tail (a group of the
// same form repeating ANY_CHAR or a set), then FINISH.
namespace {

// The REPEAT node of group n at node, when it has that form, else null.
const unsigned char* RepeatGroup(const unsigned char* node, int n, const unsigned char** close) {
  if (node == nullptr || node[0] != GroupOpenCode(n)) return nullptr;
  const unsigned char* alt = NextNode(node);
  if (alt == nullptr || alt[0] != ALTERNATIVE) return nullptr;
  *close = NextNode(alt);
  const unsigned char* repeat = NodeOperand(alt);
  if (*close == nullptr || (*close)[0] != GroupCloseCode(n)) return nullptr;
  if ((repeat[0] != REPEAT_ANY && repeat[0] != REPEAT_SOME) || NextNode(repeat) != *close)
    return nullptr;
  const unsigned char one = NodeOperand(repeat)[0];
  return one == ANY_CHAR || one == IN_SET || one == NOT_IN_SET ? repeat : nullptr;
}

// The bytes p and literal (length bytes) agree on, from the first.
inline std::size_t Agree(const char* p, const char* literal, std::size_t length) {
  std::size_t same = 0;
  while (same < length && p[same] == literal[same]) ++same;
  return same;
}

}  // namespace

void RegexpProgram::findShortcut(const unsigned char* top) {
  const unsigned char* finish = NextNode(top);
  const unsigned char* node = NodeOperand(top);
  Shortcut s;
  if (node[0] == AT_START) {
    s.anchored = true;
    node = NextNode(node);
  }
  if (node == nullptr || node[0] != LITERAL || m_mustContain != nullptr) return;
  s.literal = reinterpret_cast<const char*>(NodeOperand(node));
  s.length = std::strlen(s.literal);
  if (s.length == 0) return;
  node = NextNode(node);
  int groups = 0;
  const unsigned char* close = nullptr;
  const unsigned char* repeat = RepeatGroup(node, 1, &close);
  if (repeat != nullptr && NodeOperand(repeat)[0] == ANY_CHAR && NextNode(close) != nullptr &&
      NextNode(close)[0] == LITERAL) {
    s.gap = repeat;
    groups = 1;
    const unsigned char* second = NextNode(close);
    s.second = reinterpret_cast<const char*>(NodeOperand(second));
    s.secondLength = std::strlen(s.second);
    if (s.secondLength == 0) return;
    node = NextNode(second);
    repeat = RepeatGroup(node, 2, &close);
  }
  if (repeat != nullptr && NextNode(close) == finish) {
    s.tail = repeat;
    node = finish;
    ++groups;
  }
  if (node != finish || groups != m_groups) return;
  s.kind = Shortcut::kLiterals;
  s.program.assign(reinterpret_cast<const char*>(m_program.get()), m_size);
  m_shortcut = s;
}

// The kRuns shape: the top-level ALTERNATIVE holding group 1 of the
// program's lead (a + of its first set, whose runs the search passes by
// ranges), then the LITERAL the lead's runs must end on to go on, which is
// also the literal the walk looks for before it starts; then optionally a
// tail as above, then FINISH.
void RegexpProgram::findRunShortcut(const unsigned char* top) {
  if (!m_lead.byRanges || m_anchored || m_firstChar != 0) return;
  const unsigned char* finish = NextNode(top);
  const unsigned char* close = nullptr;
  if (RepeatGroup(NodeOperand(top), 1, &close) != m_lead.node) return;
  const unsigned char* literal = NextNode(close);
  if (literal == nullptr || literal != m_lead.ahead || literal[0] != LITERAL) return;
  Shortcut s;
  s.literal = reinterpret_cast<const char*>(NodeOperand(literal));
  s.length = std::strlen(s.literal);
  if (s.length == 0 || s.literal != m_mustContain) return;
  int groups = 1;
  const unsigned char* node = NextNode(literal);
  const unsigned char* tail = RepeatGroup(node, 2, &close);
  if (tail != nullptr && NextNode(close) == finish) {
    s.tail = tail;
    node = finish;
    ++groups;
  }
  if (node != finish || groups != m_groups) return;
  s.kind = Shortcut::kRuns;
  s.program.assign(reinterpret_cast<const char*>(m_program.get()), m_size);
  m_shortcut = s;
}

// The walk's work on these shapes, as it goes: per attempt at p, the top
// ALTERNATIVE, AT_START, and the LITERAL node (one unit, plus one per byte
// compared after the first while they agree); a group's open mark, its
// ALTERNATIVE and its REPEAT node; for the gap, every position tried from
// the end of the subject back to one holding the second literal's first
// byte, the close mark, and the second literal, and again further back
// each time what follows fails; for the tail, the one position tried and
// the close mark; FINISH. A repetition whose run is longer than its least
// leaves one choice open while the walk goes on.
bool RegexpProgram::shortcutTail(const char* from, bool open, long& work, long& deepest,
                                 RegexpMatch& result, int group, const char** end) const {
  const unsigned char* tail = m_shortcut.tail;
  if (tail == nullptr) {
    work += 1;
    *end = from;
    return true;
  }
  const unsigned char* one = NodeOperand(tail);
  const char* run = from;
  if (one[0] == ANY_CHAR)
    run += std::strlen(run);
  else if (one[0] == IN_SET)
    while (*run != '\0' && m_sets.Member(one, static_cast<unsigned char>(*run))) ++run;
  else
    while (*run != '\0' && !m_sets.Member(one, static_cast<unsigned char>(*run))) ++run;
  const long least = tail[0] == REPEAT_SOME ? 1 : 0;
  work += 3;
  if (run - from < least) return false;
  work += 3;
  const long open2 = (open ? 1 : 0) + (run - from > least ? 1 : 0);
  if (open2 > deepest) deepest = open2;
  result.m_groupStart[group] = from;
  result.m_groupEnd[group] = run;
  *end = run;
  return true;
}

namespace {
// Positions found by strchr before the scan that counts the failed attempts
// takes over: a short subject pays neither its strlen nor its setup.
constexpr int kHopsBeforeScan = 4;
}  // namespace

int RegexpProgram::shortcut(const char* subject, RegexpMatch& result, long granted) const {
  const Shortcut& s = m_shortcut;
  if (s.kind == Shortcut::kRuns) return runShortcut(subject, result, granted);
  long work = 0, deepest = 0;
  const char* subjectEnd = nullptr;  // the NUL, once a scan needs it
  int hops = 0;
  for (const char* p = subject;;) {
    // Past the budget the walk decides, abandoning where it runs out; the
    // scan stops there too, so that its cost is bounded as the walk's is.
    if (work > granted) return 0;
    work += s.anchored ? 2 : 1;
    const std::size_t same = Agree(p, s.literal, s.length);
    const char* end = nullptr;
    if (same < s.length) {
      work += same > 0 ? static_cast<long>(same) : 1;
    } else {
      work += static_cast<long>(s.length);
      const char* after = p + s.length;
      if (s.gap == nullptr) {
        if (!shortcutTail(after, false, work, deepest, result, 1, &end)) end = nullptr;
      } else {
        work += 3;
        const long k = subjectEnd != nullptr ? static_cast<long>(subjectEnd - after)
                                             : static_cast<long>(std::strlen(after));
        const long least = s.gap[0] == REPEAT_SOME ? 1 : 0;
        const char* low = after + least;
        const char c = s.second[0];
        // The two positions at the top one by one, as blocks of them would
        // read past the NUL; then, for a second literal of two bytes or
        // more, the blocks that begin no match of it at once.
        bool top = s.secondLength >= 2 && k - 2 - least >= 15;
        for (const char* at = after + k; k >= least;) {
          if (s.secondLength >= 2) {
            bool open = false;
            at = PassBack(at, low, after + k, s.second, s.secondLength, work, open);
            if (open && deepest < 1) deepest = 1;
            if (work > granted) return 0;
          }
          // Back to the next byte that begins the second literal; the walk
          // spends a unit on every position tried, that one included.
          const char* tried = at;
          const char* floor = top ? at - 1 : low;
          top = false;
          while (at >= floor && *at != c) --at;
          if (floor > low && at < floor) {
            work += static_cast<long>(tried - at);  // at is not tried yet
            continue;
          }
          work += static_cast<long>(tried - at) + (at >= low ? 1 : 0);
          if (at < low) break;
          const bool open = at > low;
          if (open && deepest < 1) deepest = 1;
          const std::size_t same2 = Agree(at, s.second, s.secondLength);
          work += 1 + static_cast<long>(same2);
          if (work > granted) return 0;
          if (same2 == s.secondLength &&
              shortcutTail(at + s.secondLength, open, work, deepest, result, 2, &end)) {
            result.m_groupStart[1] = after;
            result.m_groupEnd[1] = at;
            break;
          }
          end = nullptr;
          if (!open) break;
          --at;
        }
      }
    }
    if (end != nullptr) {
      if (work > granted) {
        for (int n = 1; n <= m_groups; ++n) result.m_groupStart[n] = result.m_groupEnd[n] = nullptr;
        return 0;
      }
      result.m_groupStart[0] = p;
      result.m_groupEnd[0] = end;
      result.m_work = work;
      result.m_deepest = deepest;
      return 1;
    }
    if (s.anchored || *p == '\0') break;
    // The next position holding the literal's first byte; after a few, on
    // a subject that has many, the next that holds the whole literal, the
    // attempts before it (which fail inside the literal) only counted.
    if (++hops <= kHopsBeforeScan) {
      p = std::strchr(p + 1, s.literal[0]);
    } else {
      if (subjectEnd == nullptr) subjectEnd = p + std::strlen(p);
      p = NextLiteral(p + 1, subjectEnd, s.literal, s.length, work, granted);
    }
    if (p == nullptr) break;
  }
  if (work > granted) return 0;
  result.m_work = work;
  result.m_deepest = deepest;
  return 1;
}

void RegexpProgram::findRefusal(const unsigned char* top) {
  const unsigned char* node = NextNode(NodeOperand(top));  // after AT_START
  long units = 2;
  for (int steps = 0; node != nullptr && steps < 16; ++steps, ++units) {
    const unsigned char op = node[0];
    const int group = GroupOpened(op);
    if (op == EMPTY || (group != 0 && group <= m_groups)) {
      node = NextNode(node);
      continue;
    }
    if (op == ALTERNATIVE) {
      const unsigned char* next = NextNode(node);
      if (next != nullptr && next[0] == ALTERNATIVE) return;
      node = NodeOperand(node);
      continue;
    }
    const unsigned char* one = op == REPEAT_SOME ? NodeOperand(node) : node;
    if (one[0] != LITERAL && one[0] != IN_SET && one[0] != NOT_IN_SET && one[0] != ANY_CHAR) return;
    m_refusal.node = node;
    m_refusal.units = units + 1;
    const unsigned char* end = NodeOperand(one) + 1;
    m_refusal.program.assign(reinterpret_cast<const char*>(m_program.get()),
                             static_cast<std::size_t>(end - m_program.get()));
    return;
  }
}

bool RegexpProgram::refuses(const char* subject) const {
  const unsigned char c = static_cast<unsigned char>(*subject);
  const unsigned char* one =
      m_refusal.node[0] == REPEAT_SOME ? NodeOperand(m_refusal.node) : m_refusal.node;
  switch (one[0]) {
    case LITERAL:
      return NodeOperand(one)[0] != c;
    case IN_SET:
      return c == 0 || !m_sets.Member(one, c);
    case NOT_IN_SET:
      return c == 0 || m_sets.Member(one, c);
    default:  // ANY_CHAR
      return c == 0;
  }
}

bool RegexpProgram::finish(bool matched, RegexpMatch& result, long& budget) const {
  budget -= result.m_work;
  if (!matched) return false;
  int set = 0;
  while (set < GROUP_SLOTS && result.m_groupStart[set] != nullptr) ++set;
  result.m_groupCount = set - 1;
  return true;
}

bool RegexpProgram::regexec(const char* subject, RegexpMatch& result, long& budget) const {
  if (m_shortcut.kind != Shortcut::kNone && subject != nullptr && budget > 0 &&
      std::memcmp(m_program.get(), m_shortcut.program.data(), m_shortcut.program.size()) == 0) {
    result.Reset(m_groups);
    if (shortcut(subject, result, budget < Regexp::kWorkBudget ? budget : Regexp::kWorkBudget))
      return finish(result.m_groupStart[0] != nullptr, result, budget);
  }
  if (m_refusal.node != nullptr && subject != nullptr && budget > 0 && m_refusal.units <= budget &&
      refuses(subject) &&
      std::memcmp(m_program.get(), m_refusal.program.data(), m_refusal.program.size()) == 0) {
    result.Reset(m_groups);
    result.m_work = m_refusal.units;
    budget -= m_refusal.units;
    return false;
  }
  return regexecWalk(subject, result, budget);
}

bool RegexpProgram::regexecWalk(const char* subject, RegexpMatch& result, long& budget,
                                bool eachTry) const {
  // Results of an earlier match must not outlive it: its subject may be gone.
  result.Reset(m_groups);
  if (subject == nullptr) {
    result.m_error = regerror(1);
    return false;
  }
  if (m_program == nullptr || m_program[0] != PROGRAM_MAGIC) {
    result.m_error = regerror(2);
    return false;
  }
  if (budget <= 0) {
    // The call that spent the budget traced it.
    result.m_abandoned = true;
    return false;
  }
  // A one-byte literal, such as the = of ([a-z]+)=, by strchr: strstr
  // would reach the same scan only after its own setup.
  if (m_mustContain != nullptr && (m_mustContain[0] != '\0' && m_mustContain[1] == '\0'
                                       ? std::strchr(subject, m_mustContain[0])
                                       : std::strstr(subject, m_mustContain)) == nullptr)
    return false;

  RegexpMatcher matcher(m_program.get(), m_groups, m_sets, subject, result,
                        budget < Regexp::kWorkBudget ? budget : Regexp::kWorkBudget, eachTry);
  const bool leadKnown =
      !eachTry && !m_leadProgram.empty() &&
      std::memcmp(m_program.get(), m_leadProgram.data(), m_leadProgram.size()) == 0;
  const bool matched =
      matcher.search(m_anchored, m_firstChar, m_startSet, leadKnown ? &m_lead : nullptr);
  result.m_abandoned = matcher.Abandoned();
  result.m_work = matcher.Work();
  result.m_deepest = matcher.Deepest();
  RegexpMatcher::TrimScratch(result);
  return finish(matched, result, budget);
}

bool RegexpProgram::regexec(const char* subject) {
  long budget = Regexp::kWorkBudget;
  const bool matched = regexec(subject, m_last, budget);
  if (*m_last.Error() != '\0') m_error = m_last.Error();
  return matched;
}

}  // namespace zarn_regexp
