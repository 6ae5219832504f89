// Internal to the pattern engine: membership tables for the sets of one
// compiled program, built once after compiling so that the matcher tests a
// character against a set in one step instead of scanning its members.
#pragma once

#include <cstdint>

#include "regexp/RegexpRunScan.h"

namespace zarn_regexp {

// RegexpStartSet: the bytes a match can begin with, when the program cannot
// match the empty string and its start can be worked out; a search then
// tries only the positions holding one of them. A byte table, as the
// search looks up every byte of the subject in it.
struct RegexpStartSet {
  bool known = false;
  uint8_t stop[256] = {1};  // the bytes of the set, and NUL, where a scan stops
  void Add(unsigned char c) { stop[c] = 1; }
  // Scan: the first position from p holding a byte of the set, or the NUL.
  const char* Scan(const char* p) const {
    const unsigned char* q = reinterpret_cast<const unsigned char*>(p);
    // Each byte is read only after those before it were found not NUL.
    for (;; q += 4) {
      if (stop[q[0]]) break;
      if (stop[q[1]]) return p + (q + 1 - reinterpret_cast<const unsigned char*>(p));
      if (stop[q[2]]) return p + (q + 2 - reinterpret_cast<const unsigned char*>(p));
      if (stop[q[3]]) return p + (q + 3 - reinterpret_cast<const unsigned char*>(p));
    }
    return p + (q - reinterpret_cast<const unsigned char*>(p));
  }
};

class RegexpSets {
 public:
  // Tables kept; the sets after these are answered from their operands.
  static constexpr int kTables = 8;

  // Build: a table for each of the first kTables IN_SET and NOT_IN_SET
  // nodes of the program, made of the operand's bytes up to its first NUL,
  // exactly what the matcher would scan. program must outlive the tables.
  void Build(const unsigned char* program, int size);

  // Member: whether c is a member of the set node.
  // StartSetOf: the start set of the program whose first node is node
  // (unknown when a match may be empty or the walk would go too far).
  RegexpStartSet StartSetOf(const unsigned char* node) const;

  bool Member(const unsigned char* node, unsigned char c) const {
    for (int i = 0; i < m_count; ++i)
      if (m_nodes[i] == node) return (m_bits[i][c >> 6] >> (c & 63)) & 1;
    return SlowMember(node, c);
  }
  // Takes: the bytes a repetition of the set node takes (bit c of word
  // c / 64): the members for IN_SET, the other bytes for NOT_IN_SET, never
  // NUL; null when it has no table. For a loop over many bytes of one set.
  const uint64_t* Takes(const unsigned char* node) const {
    for (int i = 0; i < m_count; ++i)
      if (m_nodes[i] == node) return m_takes[i];
    return nullptr;
  }
  static bool Taken(const uint64_t* takes, unsigned char c) {
    return (takes[c >> 6] >> (c & 63)) & 1;
  }
  // FirstTakes: for the program's first set, which a pattern such as
  // ([a-z]+)= repeats over most of the subject, the same as a byte per
  // byte (1 where taken); null for the other nodes.
  const uint8_t* FirstTakes(const unsigned char* node) const {
    return m_count > 0 && m_nodes[0] == node ? m_firstTakes : nullptr;
  }
  // FirstRanges: the bytes of FirstTakes as ranges, when a few make them.
  const RegexpRanges& FirstRanges() const { return m_firstRanges; }

 private:
  static bool SlowMember(const unsigned char* node, unsigned char c);
  bool addFirst(const unsigned char* node, RegexpStartSet& set, int& steps) const;
  void addOneChar(const unsigned char* node, RegexpStartSet& set) const;

  int m_count = 0;  // entries below it are filled; the others are never read
  const unsigned char* m_nodes[kTables];
  uint64_t m_bits[kTables][4];
  uint64_t m_takes[kTables][4];
  uint8_t m_firstTakes[256];
  RegexpRanges m_firstRanges;
};

}  // namespace zarn_regexp
