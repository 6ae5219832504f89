#include "regexp/RegexpSets.h"

#include <cstring>

#include "regexp/RegexpOpcodes.h"

namespace zarn_regexp {

bool RegexpSets::SlowMember(const unsigned char* node, unsigned char c) {
  return c != 0 && std::strchr(reinterpret_cast<const char*>(NodeOperand(node)), c) != nullptr;
}

// Nodes lie one after the other: a head, then for LITERAL and the sets a
// NUL-terminated text (the other operands are the nodes that follow). A set
// whose range took in NUL has bytes after its first NUL; the scan may then
// read them as nodes, which is harmless, as a table only ever answers for
// the node it was made from, with the bytes the matcher itself would read.
void RegexpSets::Build(const unsigned char* program, int size) {
  m_count = 0;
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
        ++m_count;
      }
      ++next;
    }
    node = next;
  }
}

}  // namespace zarn_regexp
