#include "client/Desktop.h"

namespace vantro {

bool UsLayoutKey(char32_t c, LayoutKey* key) {
  key->shiftState = 0;
  if (c >= 'a' && c <= 'z') {
    key->code = static_cast<unsigned>(c - 'a' + 'A');
    return true;
  }
  if (c >= 'A' && c <= 'Z') {
    key->code = static_cast<unsigned>(c);
    key->shiftState = kShiftShift;
    return true;
  }
  if (c >= '0' && c <= '9') {
    key->code = static_cast<unsigned>(c);
    return true;
  }
  // Each key's unshifted character, then its shifted one.
  static const struct {
    unsigned char vk;
    char plain;
    char shifted;
  } kKeys[] = {
      {'1', 0, '!'},           {'2', 0, '@'},           {'3', 0, '#'},
      {'4', 0, '$'},           {'5', 0, '%'},           {'6', 0, '^'},
      {'7', 0, '&'},           {'8', 0, '*'},           {'9', 0, '('},
      {'0', 0, ')'},           {kVkOem1, ';', ':'},     {kVkOemPlus, '=', '+'},
      {kVkOemComma, ',', '<'}, {kVkOemMinus, '-', '_'}, {kVkOemPeriod, '.', '>'},
      {kVkOem2, '/', '?'},     {kVkOem3, '`', '~'},     {kVkOem4, '[', '{'},
      {kVkOem5, '\\', '|'},    {kVkOem6, ']', '}'},     {kVkOem7, '\'', '"'},
      {kVkSpace, ' ', 0},      {kVkBack, '\b', 0},      {kVkTab, '\t', 0},
      {kVkReturn, '\r', 0},    {kVkEscape, 0x1B, 0},
  };
  if (c == 0) return false;
  for (const auto& k : kKeys) {
    if (c == static_cast<unsigned char>(k.plain)) {
      key->code = k.vk;
      return true;
    }
    if (c == static_cast<unsigned char>(k.shifted)) {
      key->code = k.vk;
      key->shiftState = kShiftShift;
      return true;
    }
  }
  return false;
}

char32_t DecodeKeyCharacter(const char* text, int* length) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  *length = 0;
  if (s[0] == 0) return 0;
  *length = 1;
  if (s[0] < 0x80) return s[0];
  int more = 0;
  char32_t c = 0, least = 0;
  if ((s[0] & 0xE0) == 0xC0) {
    more = 1;
    c = s[0] & 0x1F;
    least = 0x80;
  } else if ((s[0] & 0xF0) == 0xE0) {
    more = 2;
    c = s[0] & 0x0F;
    least = 0x800;
  } else if ((s[0] & 0xF8) == 0xF0) {
    more = 3;
    c = s[0] & 0x07;
    least = 0x10000;
  } else {
    return s[0];
  }
  for (int i = 1; i <= more; ++i) {
    if ((s[i] & 0xC0) != 0x80) return s[0];  // also stops at the terminator
    c = (c << 6) | (s[i] & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return s[0];
  *length = 1 + more;
  return c;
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
