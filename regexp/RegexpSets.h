// Internal to the pattern engine: membership tables for the sets of one
// compiled program, built once after compiling so that the matcher tests a
// character against a set in one step instead of scanning its members.
#pragma once

#include <cstdint>

namespace zarn_regexp {

class RegexpSets {
 public:
  // Tables kept; the sets after these are answered from their operands.
  static constexpr int kTables = 8;

  // Build: a table for each of the first kTables IN_SET and NOT_IN_SET
  // nodes of the program, made of the operand's bytes up to its first NUL,
  // exactly what the matcher would scan. program must outlive the tables.
  void Build(const unsigned char* program, int size);

  // Member: whether c is a member of the set node.
  bool Member(const unsigned char* node, unsigned char c) const {
    for (int i = 0; i < m_count; ++i)
      if (m_nodes[i] == node) return (m_bits[i][c >> 6] >> (c & 63)) & 1;
    return SlowMember(node, c);
  }

 private:
  static bool SlowMember(const unsigned char* node, unsigned char c);

  int m_count = 0;  // entries below it are filled; the others are never read
  const unsigned char* m_nodes[kTables];
  uint64_t m_bits[kTables][4];
};

}  // namespace zarn_regexp
