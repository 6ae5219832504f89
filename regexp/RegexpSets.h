// Internal to the pattern engine: membership tables for the sets of one
// compiled program, built once after compiling so that the matcher tests a
// character against a set in one step instead of scanning its members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarn_regexp {

class RegexpSets {
 public:
  // Build: a table for every IN_SET and NOT_IN_SET node reachable from the
  // program's first node (members up to the operand's first NUL, as the
  // matcher reads them). program must stay alive and unchanged in layout.
  void Build(const unsigned char* program, int size);

  // Member: whether c is a member of the set node; a node without a table
  // (only a damaged program has one) is answered from its operand text.
  bool Member(const unsigned char* node, unsigned char c) const {
    size_t offset = static_cast<size_t>(node - m_program);
    uint16_t index = offset < m_index.size() ? m_index[offset] : 0;
    if (index == 0) return SlowMember(node, c);
    const uint64_t* bits = &m_bits[(index - 1) * 4];
    return (bits[c >> 6] >> (c & 63)) & 1;
  }

 private:
  static bool SlowMember(const unsigned char* node, unsigned char c);

  const unsigned char* m_program = nullptr;
  std::vector<uint16_t> m_index;  // per program offset: table number + 1, or 0
  std::vector<uint64_t> m_bits;   // four words per table
};

}  // namespace zarn_regexp
