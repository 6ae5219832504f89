#include "regexp/RegexpMatcher.h"

#include <cstring>

#include "platform/trace.h"
#include "regexp/RegexpError.h"
#include "regexp/RegexpOpcodes.h"

namespace zarn_regexp {

namespace {

// ASCII only: bytes from 0x80 up are never word characters.
inline bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

inline unsigned char Byte(const char* p) { return static_cast<unsigned char>(*p); }

}  // namespace

RegexpMatcher::RegexpMatcher(const unsigned char* program, int groups, const RegexpSets& sets,
                             const char* subject, RegexpMatch& result, long budget)
    : m_input(subject),
      m_start(subject),
      m_groupStart(result.m_groupStart),
      m_groupEnd(result.m_groupEnd),
      m_program(program),
      m_groups(groups),
      m_sets(sets),
      m_trail(result.m_trail),
      m_granted(budget),
      m_budget(budget) {
  m_trail.clear();
}

bool RegexpMatcher::tryAt(const char* p) {
  if (m_abandoned) return false;
  m_input = p;
  if (!matchNodes(m_program + 1)) {
    rollBack(0);
    return false;
  }
  m_trail.clear();
  m_groupStart[0] = p;
  m_groupEnd[0] = m_input;
  return true;
}

bool RegexpMatcher::search(bool anchored, char firstChar) {
  const char* subject = m_start;
  if (anchored) return tryAt(subject);
  if (firstChar != 0) {
    // The subject start, then every later position holding firstChar.
    for (const char* p = subject;;) {
      if (tryAt(p)) return true;
      if (m_abandoned || *p == '\0') return false;
      p = std::strchr(p + 1, firstChar);
      if (p == nullptr) return false;
    }
  }
  for (const char* p = subject;; ++p) {
    if (tryAt(p)) return true;
    if (m_abandoned || *p == '\0') return false;
  }
}

void RegexpMatcher::mark(const char** slot) {
  m_trail.push_back(RegexpTrailEntry{slot, *slot});
  *slot = m_input;
}

void RegexpMatcher::rollBack(size_t to) {
  while (m_trail.size() > to) {
    *m_trail.back().slot = m_trail.back().previous;
    m_trail.pop_back();
  }
}

bool RegexpMatcher::abandon(const char* why) {
  if (!m_abandoned) {
    m_abandoned = true;
    ZarnTrace("regexec: match abandoned, %s\n", why);
  }
  return false;
}

bool RegexpMatcher::recurse(const unsigned char* node) {
  if (m_depth >= kMaxDepth) return abandon("recursion too deep");
  if (++m_depth > m_deepest) m_deepest = m_depth;
  bool matched = matchNodes(node);
  --m_depth;
  return matched;
}

// What the continuation of a repetition must find first, looking past the
// nodes that match the empty string without choosing (group marks, EMPTY,
// LOOP_BACK, an ALTERNATIVE without a second choice): a continuation that
// would fail on its first character is not tried at all.
struct RegexpMatcher::Lookahead {
  unsigned char op = 0;  // LITERAL, IN_SET, NOT_IN_SET, AT_END, or 0: any
  const unsigned char* node = nullptr;
};

RegexpMatcher::Lookahead RegexpMatcher::lookahead(const unsigned char* node) const {
  Lookahead ahead;
  for (int steps = 0; node != nullptr && steps < 8; ++steps) {
    const unsigned char op = node[0];
    if (op == EMPTY || op == LOOP_BACK || GroupOpened(op) || GroupClosed(op)) {
      node = NextNode(node);
      continue;
    }
    if (op == ALTERNATIVE) {
      const unsigned char* next = NextNode(node);
      if (next != nullptr && next[0] == ALTERNATIVE) break;
      node = NodeOperand(node);
      continue;
    }
    if (op == LITERAL || op == IN_SET || op == NOT_IN_SET || op == AT_END) {
      ahead.op = op;
      ahead.node = node;
    }
    break;
  }
  return ahead;
}

bool RegexpMatcher::mayStart(const Lookahead& ahead, const char* at) const {
  switch (ahead.op) {
    case LITERAL:
      return Byte(at) == ahead.node[NODE_HEAD];
    case IN_SET:
      return *at != '\0' && m_sets.Member(ahead.node, Byte(at));
    case NOT_IN_SET:
      return *at != '\0' && !m_sets.Member(ahead.node, Byte(at));
    case AT_END:
      return *at == '\0';
    default:
      return true;
  }
}

bool RegexpMatcher::matchNodes(const unsigned char* node) {
  for (;;) {
    if (node == nullptr) {
      regerror(4, m_error);
      return false;
    }
    if (--m_budget < 0) return abandon("too much work");
    const unsigned char* next = NextNode(node);
    const unsigned char op = node[0];
    switch (op) {
      case FINISH:
        return true;
      case AT_START:
        if (m_input != m_start) return false;
        break;
      case AT_END:
        if (*m_input != '\0') return false;
        break;
      case WORD_START:
        if (!IsWordChar(*m_input)) return false;
        if (m_input > m_start && IsWordChar(m_input[-1])) return false;
        break;
      case WORD_END:
        if (IsWordChar(*m_input)) return false;
        break;
      case ANY_CHAR:
        if (*m_input == '\0') return false;
        ++m_input;
        break;
      case IN_SET:
        if (*m_input == '\0' || !m_sets.Member(node, Byte(m_input))) return false;
        ++m_input;
        break;
      case NOT_IN_SET:
        if (*m_input == '\0' || m_sets.Member(node, Byte(m_input))) return false;
        ++m_input;
        break;
      case LITERAL: {
        const char* literal = reinterpret_cast<const char*>(NodeOperand(node));
        if (*literal != *m_input) return false;
        if (*literal == '\0') break;  // only a damaged program has an empty literal
        const char* in = m_input + 1;
        for (++literal; *literal != '\0'; ++literal, ++in)
          if (*literal != *in) break;
        // A long literal is work in proportion to its length.
        m_budget -= in - m_input - 1;
        if (*literal != '\0') return false;
        m_input = in;
        break;
      }
      case EMPTY:
      case LOOP_BACK:
        break;
      case ALTERNATIVE: {
        if (next == nullptr || next[0] != ALTERNATIVE) {
          next = NodeOperand(node);  // no choice: no recursion
          break;
        }
        const char* saved = m_input;
        const size_t trail = m_trail.size();
        const unsigned char* alt = node;
        for (;;) {
          const unsigned char* following = NextNode(alt);
          if (following == nullptr || following[0] != ALTERNATIVE) {
            // The last alternative decides alone: walk it in this frame.
            next = NodeOperand(alt);
            break;
          }
          if (recurse(NodeOperand(alt))) return true;
          if (m_abandoned) return false;
          rollBack(trail);
          m_input = saved;
          alt = following;
        }
        break;
      }
      case REPEAT_ANY:
      case REPEAT_SOME: {
        const long min = op == REPEAT_ANY ? 0 : 1;
        long k = regrepeat(NodeOperand(node));
        if (k < min) return false;
        const Lookahead ahead = lookahead(next);
        const char* saved = m_input;
        const size_t trail = m_trail.size();
        for (; k >= min; --k) {
          if (--m_budget < 0) return abandon("too much work");
          m_input = saved + k;
          if (!mayStart(ahead, m_input)) continue;
          if (recurse(next)) return true;
          if (m_abandoned) return false;
          rollBack(trail);
        }
        return false;
      }
      default: {
        int n = GroupOpened(op);
        if (n != 0 && n <= m_groups) {
          mark(&m_groupStart[n]);
          break;
        }
        n = GroupClosed(op);
        if (n != 0 && n <= m_groups) {
          mark(&m_groupEnd[n]);
          break;
        }
        regerror(3, m_error);
        return false;
      }
    }
    node = next;
  }
}

long RegexpMatcher::regrepeat(const unsigned char* node) {
  const char* in = m_input;
  switch (node[0]) {
    case ANY_CHAR:
      return static_cast<long>(std::strlen(in));
    case IN_SET:
      while (*in != '\0' && m_sets.Member(node, Byte(in))) ++in;
      break;
    case NOT_IN_SET:
      while (*in != '\0' && !m_sets.Member(node, Byte(in))) ++in;
      break;
    case LITERAL: {
      const char first = static_cast<char>(node[NODE_HEAD]);
      if (first == '\0') return 0;
      while (*in == first) ++in;
      break;
    }
    default:
      regerror(5, m_error);
      return 0;
  }
  return static_cast<long>(in - m_input);
}

}  // namespace zarn_regexp
