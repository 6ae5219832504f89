// Internal to the pattern engine (use Regexp.h): the layout of a compiled
// program. A program is PROGRAM_MAGIC followed by nodes; a node is a
// three-byte head (opcode, then a signed 16-bit link in host byte order)
// followed by its operand. Link 0: no next node. LOOP_BACK links backwards,
// every other opcode forwards.
#pragma once

#include <cstdint>
#include <cstring>

namespace zarn_regexp {

constexpr unsigned char PROGRAM_MAGIC = 0x9C;

enum Opcode : unsigned char {
  FINISH = 0,
  AT_START = 1,
  AT_END = 2,
  ANY_CHAR = 3,
  IN_SET = 4,
  NOT_IN_SET = 5,
  ALTERNATIVE = 6,
  LOOP_BACK = 7,
  LITERAL = 8,
  EMPTY = 9,
  REPEAT_ANY = 10,
  REPEAT_SOME = 11,
  WORD_START = 12,
  WORD_END = 13,
  // Groups 1..19 open with GROUP_OPEN + n and close with GROUP_CLOSE + n.
  GROUP_OPEN = 20,
  GROUP_CLOSE = 40,
  // Groups 20..39 need codes of their own, or the opening codes of the
  // higher groups would run into the closing codes of the lower ones:
  // they open with GROUP_OPEN_HIGH + n (80..99) and close with
  // GROUP_CLOSE_HIGH + n (100..119).
  GROUP_OPEN_HIGH = 60,
  GROUP_CLOSE_HIGH = 80,
};

// Group slots: 0 is the whole match, 1..39 the groups.
constexpr int GROUP_SLOTS = 40;
// Groups 1..LOW_GROUP_LIMIT-1 use the low codes.
constexpr int LOW_GROUP_LIMIT = 20;

// A program must stay below this size so that every link fits in 16 bits.
constexpr int PROGRAM_SIZE_LIMIT = 32767;

// Parse flags of one parsed item.
enum ParseFlags : int {
  NON_EMPTY = 1,     // never matches the empty string
  ONE_CHAR = 2,      // a single node matching exactly one character
  REPEAT_START = 4,  // begins with a * or + repetition
};

constexpr int NODE_HEAD = 3;

inline unsigned char GroupOpenCode(int n) {
  return static_cast<unsigned char>(n < LOW_GROUP_LIMIT ? GROUP_OPEN + n : GROUP_OPEN_HIGH + n);
}
inline unsigned char GroupCloseCode(int n) {
  return static_cast<unsigned char>(n < LOW_GROUP_LIMIT ? GROUP_CLOSE + n : GROUP_CLOSE_HIGH + n);
}
// The group an opcode opens (or closes), or 0 when it is no such mark.
inline int GroupOpened(unsigned char op) {
  if (op > GROUP_OPEN && op < GROUP_OPEN + LOW_GROUP_LIMIT) return op - GROUP_OPEN;
  if (op >= GROUP_OPEN_HIGH + LOW_GROUP_LIMIT && op < GROUP_OPEN_HIGH + GROUP_SLOTS)
    return op - GROUP_OPEN_HIGH;
  return 0;
}
inline int GroupClosed(unsigned char op) {
  if (op > GROUP_CLOSE && op < GROUP_CLOSE + LOW_GROUP_LIMIT) return op - GROUP_CLOSE;
  if (op >= GROUP_CLOSE_HIGH + LOW_GROUP_LIMIT && op < GROUP_CLOSE_HIGH + GROUP_SLOTS)
    return op - GROUP_CLOSE_HIGH;
  return 0;
}

inline int16_t NodeLink(const unsigned char* node) {
  int16_t link;
  std::memcpy(&link, node + 1, sizeof link);
  return link;
}
inline void SetNodeLink(unsigned char* node, int16_t link) {
  std::memcpy(node + 1, &link, sizeof link);
}
inline const unsigned char* NodeOperand(const unsigned char* node) { return node + NODE_HEAD; }

// The node a link leads to, or null for link 0.
inline const unsigned char* NextNode(const unsigned char* node) {
  int16_t link = NodeLink(node);
  if (link == 0) return nullptr;
  return node[0] == LOOP_BACK ? node - link : node + link;
}
inline unsigned char* NextNode(unsigned char* node) {
  return const_cast<unsigned char*>(NextNode(static_cast<const unsigned char*>(node)));
}

}  // namespace zarn_regexp
