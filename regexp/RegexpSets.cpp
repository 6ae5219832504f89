#include "regexp/RegexpSets.h"

#include <cstring>

#include "regexp/RegexpOpcodes.h"

namespace zarn_regexp {

bool RegexpSets::SlowMember(const unsigned char* node, unsigned char c) {
  return c != 0 && std::strchr(reinterpret_cast<const char*>(NodeOperand(node)), c) != nullptr;
}

namespace {

// The ranges of the bytes taken (1 in takes), or none (count 0) when they
// need more than RegexpRanges::kMost.
RegexpRanges RangesOf(const uint8_t* takes) {
  RegexpRanges ranges;
  for (int c = 1; c < 256; ++c) {
    if (takes[c] == 0 || takes[c - 1] != 0) continue;
    if (ranges.count == RegexpRanges::kMost) return RegexpRanges();
    int high = c;
    while (high < 255 && takes[high + 1] != 0) ++high;
    ranges.low[ranges.count] = static_cast<unsigned char>(c);
    ranges.width[ranges.count] = static_cast<unsigned char>(high - c);
    ++ranges.count;
  }
  return ranges;
}

}  // namespace

// Nodes lie one after the other: a head, then for LITERAL and the sets a
// NUL-terminated text (the other operands are the nodes that follow). A set
// whose range took in NUL has bytes after its first NUL; the scan may then
// read them as nodes, which is harmless, as a table only ever answers for
// the node it was made from, with the bytes the matcher itself would read.
void RegexpSets::Build(const unsigned char* program, int size) {
  m_count = 0;
  m_firstRanges = RegexpRanges();
  const unsigned char* end = program + size;
  const unsigned char* node = program + 1;
  while (node + NODE_HEAD <= end && m_count < kTables) {
    const unsigned char op = node[0];
    const unsigned char* next = node + NODE_HEAD;
    if (op == LITERAL || op == IN_SET || op == NOT_IN_SET) {
      const unsigned char* text = next;
      while (next < end && *next != 0) ++next;
      if (next == end) break;
      if (op != LITERAL) {
        m_nodes[m_count] = node;
        uint64_t* bits = m_bits[m_count];
        bits[0] = bits[1] = bits[2] = bits[3] = 0;
        for (const unsigned char* m = text; m < next; ++m)
          bits[*m >> 6] |= uint64_t{1} << (*m & 63);
        uint64_t* takes = m_takes[m_count];
        for (int w = 0; w < 4; ++w) takes[w] = op == IN_SET ? bits[w] : ~bits[w];
        takes[0] &= ~uint64_t{1};
        if (m_count == 0) {
          for (int c = 0; c < 256; ++c)
            m_firstTakes[c] = static_cast<uint8_t>((takes[c >> 6] >> (c & 63)) & 1);
          m_firstRanges = RangesOf(m_firstTakes);
        }
        ++m_count;
      }
      ++next;
    }
    node = next;
  }
}

// The bytes the one-character node (the operand of a repetition, or an
// item on its own) accepts; never NUL, which no node consumes. A set's
// members are its operand's bytes up to the first NUL, as the matcher
// reads them.
void RegexpSets::addOneChar(const unsigned char* node, RegexpStartSet& set) const {
  const unsigned char* operand = NodeOperand(node);
  switch (node[0]) {
    case ANY_CHAR:
      std::memset(set.stop + 1, 1, 255);
      break;
    case LITERAL:
    case IN_SET:
      for (const unsigned char* m = operand; *m != 0; ++m) {
        set.Add(*m);
        if (node[0] == LITERAL) break;
      }
      break;
    case NOT_IN_SET: {
      uint8_t members[256] = {};
      for (const unsigned char* m = operand; *m != 0; ++m) members[*m] = 1;
      for (int c = 1; c < 256; ++c)
        if (members[c] == 0) set.stop[c] = 1;
      break;
    }
    default:
      break;
  }
}

// Adds the bytes a match from node can consume first. False when a match
// from node may consume nothing, or the walk meets a node it does not
// follow or takes too many steps: the start is then unknown. Zero-width
// checks (anchors, word marks) only narrow where a match may be, so the
// walk passes them.
bool RegexpSets::addFirst(const unsigned char* node, RegexpStartSet& set, int& steps) const {
  while (node != nullptr) {
    if (++steps > 256) return false;
    const unsigned char op = node[0];
    const unsigned char* next = NextNode(node);
    switch (op) {
      case LITERAL:
        if (node[NODE_HEAD] == 0) return false;
        set.Add(node[NODE_HEAD]);
        return true;
      case ANY_CHAR:
      case IN_SET:
      case NOT_IN_SET:
        addOneChar(node, set);
        return true;
      case REPEAT_SOME:
        addOneChar(NodeOperand(node), set);
        return true;
      case REPEAT_ANY:
        addOneChar(NodeOperand(node), set);
        node = next;
        break;
      case EMPTY:
      case AT_START:
      case AT_END:
      case WORD_START:
      case WORD_END:
        node = next;
        break;
      case ALTERNATIVE:
        if (next == nullptr || next[0] != ALTERNATIVE) {
          node = NodeOperand(node);
          break;
        }
        for (const unsigned char* alt = node; alt != nullptr && alt[0] == ALTERNATIVE;
             alt = NextNode(alt))
          if (!addFirst(NodeOperand(alt), set, steps)) return false;
        return true;
      default:
        if (GroupOpened(op) == 0 && GroupClosed(op) == 0) return false;  // FINISH, LOOP_BACK
        node = next;
        break;
    }
  }
  return false;
}

RegexpStartSet RegexpSets::StartSetOf(const unsigned char* node) const {
  RegexpStartSet set;
  int steps = 0;
  set.known = addFirst(node, set, steps);
  return set;
}

}  // namespace zarn_regexp
