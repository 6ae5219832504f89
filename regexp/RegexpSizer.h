// Internal to the pattern engine: the first compile pass, which counts the
// program's exact size without writing it.
#pragma once

#include <cstdint>

#include "regexp/RegexpParser.h"

namespace zarn_regexp {

class RegexpSizer : public RegexpParser {
 public:
  explicit RegexpSizer(const char* text);
  // Size: the bytes counted so far, PROGRAM_MAGIC included.
  int64_t Size() const { return m_size; }

 protected:
  void emitByte(unsigned char b) override;
  unsigned char* emitNode(unsigned char op) override;
  void insertNode(unsigned char op, unsigned char* p) override;
  void appendTail(unsigned char* p, unsigned char* target) override;
  void appendOperandTail(unsigned char* p, unsigned char* target) override;

 private:
  int64_t m_size = 1;  // 64 bits: an absurdly long text must not wrap it
  // Every node handed out is this EMPTY head with link 0, so every walk
  // along links ends at once.
  unsigned char m_dummy[3] = {9, 0, 0};
};

}  // namespace zarn_regexp
