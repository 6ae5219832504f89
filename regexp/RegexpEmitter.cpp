#include "regexp/RegexpEmitter.h"

#include <cstring>

#include "platform/trace.h"
#include "regexp/RegexpOpcodes.h"

namespace zarn_regexp {

RegexpEmitter::RegexpEmitter(const char* text, unsigned char* program, int size, long workLimit)
    : RegexpParser(text), m_program(program), m_write(program + 1), m_end(program + size) {
  program[0] = PROGRAM_MAGIC;
  m_workLimit = workLimit;
}

// The sizing pass counted exactly what this pass writes; the check only
// keeps a disagreement from overrunning the buffer.
bool RegexpEmitter::room(int n) const {
  bool ok = m_end - m_write >= n;
  ZARN_ASSERT_TEXT(ok, "regexp program overrun");
  return ok;
}

void RegexpEmitter::emitByte(unsigned char b) {
  if (!room(1)) return;
  spend(1);
  *m_write++ = b;
}

unsigned char* RegexpEmitter::emitNode(unsigned char op) {
  if (!room(NODE_HEAD)) return m_end - NODE_HEAD;
  spend(1);
  unsigned char* node = m_write;
  node[0] = op;
  node[1] = 0;
  node[2] = 0;
  m_write += NODE_HEAD;
  return node;
}

void RegexpEmitter::insertNode(unsigned char op, unsigned char* p) {
  if (!room(NODE_HEAD)) return;
  spend(1 + (m_write - p) / 16);
  std::memmove(p + NODE_HEAD, p, static_cast<size_t>(m_write - p));
  m_write += NODE_HEAD;
  p[0] = op;
  p[1] = 0;
  p[2] = 0;
}

void RegexpEmitter::appendTail(unsigned char* p, unsigned char* target) {
  unsigned char* last = p;
  long steps = 1;
  for (unsigned char* next = NextNode(last); next != nullptr; next = NextNode(last)) {
    last = next;
    ++steps;
  }
  spend(steps);
  auto offset = last[0] == LOOP_BACK ? last - target : target - last;
  SetNodeLink(last, static_cast<int16_t>(offset));
}

void RegexpEmitter::appendOperandTail(unsigned char* p, unsigned char* target) {
  if (p[0] == ALTERNATIVE) appendTail(p + NODE_HEAD, target);
}

}  // namespace zarn_regexp
