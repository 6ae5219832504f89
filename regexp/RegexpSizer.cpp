#include "regexp/RegexpSizer.h"

namespace zarn_regexp {

RegexpSizer::RegexpSizer(const char* text) : RegexpParser(text) {}

void RegexpSizer::emitByte(unsigned char) { ++m_size; }

unsigned char* RegexpSizer::emitNode(unsigned char) {
  m_size += 3;
  return m_dummy;
}

void RegexpSizer::insertNode(unsigned char, unsigned char*) { m_size += 3; }

void RegexpSizer::appendTail(unsigned char*, unsigned char*) {}

void RegexpSizer::appendOperandTail(unsigned char*, unsigned char*) {}

}  // namespace zarn_regexp
