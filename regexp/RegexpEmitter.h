// Internal to the pattern engine: the second compile pass, which writes the
// program into a buffer the first pass sized exactly. Its work (bytes
// written, nodes walked along links, bytes moved to insert a node, in
// units of 16) is counted, and the pass fails with "regexp too complex"
// once it passes workLimit.
#pragma once

#include "regexp/RegexpParser.h"

namespace zarn_regexp {

class RegexpEmitter : public RegexpParser {
 public:
  // RegexpEmitter: writes PROGRAM_MAGIC at program[0]; size is the buffer's
  // size, checked so that a disagreement of the passes cannot overrun it.
  RegexpEmitter(const char* text, unsigned char* program, int size, long workLimit);
  // Written: bytes written so far, PROGRAM_MAGIC included.
  int Written() const { return static_cast<int>(m_write - m_program); }

 protected:
  void emitByte(unsigned char b) override;
  unsigned char* emitNode(unsigned char op) override;
  void insertNode(unsigned char op, unsigned char* p) override;
  void appendTail(unsigned char* p, unsigned char* target) override;
  void appendOperandTail(unsigned char* p, unsigned char* target) override;

 private:
  bool room(int n) const;

  unsigned char* m_program;
  unsigned char* m_write;  // next byte to write
  unsigned char* m_end;
};

}  // namespace zarn_regexp
