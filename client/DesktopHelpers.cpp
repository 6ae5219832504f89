#include "client/Desktop.h"

namespace vantro {

unsigned char UsLayoutVirtualKey(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') return static_cast<unsigned char>(u - 'a' + 'A');
  if ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return u;
  switch (u) {
    case ' ':
      return kVkSpace;
    case '\b':
      return kVkBack;
    case '\t':
      return kVkTab;
    case '\r':
    case '\n':
      return kVkReturn;
    case 0x1B:
      return kVkEscape;
    case ')':
      return '0';
    case '!':
      return '1';
    case '@':
      return '2';
    case '#':
      return '3';
    case '$':
      return '4';
    case '%':
      return '5';
    case '^':
      return '6';
    case '&':
      return '7';
    case '*':
      return '8';
    case '(':
      return '9';
    case ';':
    case ':':
      return kVkOem1;
    case '=':
    case '+':
      return kVkOemPlus;
    case ',':
    case '<':
      return kVkOemComma;
    case '-':
    case '_':
      return kVkOemMinus;
    case '.':
    case '>':
      return kVkOemPeriod;
    case '/':
    case '?':
      return kVkOem2;
    case '`':
    case '~':
      return kVkOem3;
    case '[':
    case '{':
      return kVkOem4;
    case '\\':
    case '|':
      return kVkOem5;
    case ']':
    case '}':
      return kVkOem6;
    case '\'':
    case '"':
      return kVkOem7;
    default:
      return kVkNone;
  }
}

bool SameClassName(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
    if (x == 0) return true;
  }
}

}  // namespace vantro
