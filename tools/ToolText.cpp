#include "tools/ToolText.h"

#include <cstring>

namespace zarn_tool {

namespace {

void AppendHex(std::string* out, unsigned char byte) {
  static const char kDigits[] = "0123456789abcdef";
  out->push_back('\\');
  out->push_back('x');
  out->push_back(kDigits[byte >> 4]);
  out->push_back(kDigits[byte & 0x0f]);
}

// Length of the well-formed, printable UTF-8 sequence at data, or 0.
std::size_t Utf8SequenceLength(const unsigned char* data, std::size_t left) {
  std::size_t length = 0;
  const unsigned long code = DecodeUtf8(data, left, &length);
  if (code <= 0x9f) return 0;  // C1 control (or not UTF-8: length 0, code 0)
  return length;
}

}  // namespace

unsigned long DecodeUtf8(const unsigned char* data, std::size_t left, std::size_t* length) {
  unsigned char lead = data[0];
  std::size_t n;
  unsigned long code;
  *length = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    n = 2;
    code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    n = 3;
    code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    n = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((data[i] & 0xc0) != 0x80) return 0;
    code = (code << 6) | (data[i] & 0x3f);
  }
  static const unsigned long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[n]) return 0;               // overlong
  if (code >= 0xd800 && code <= 0xdfff) return 0;  // surrogate
  if (code > 0x10ffff) return 0;
  *length = n;
  return code;
}

std::string EscapeField(const char* data, std::size_t length) {
  std::string out;
  out.reserve(length);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  std::size_t i = 0;
  while (i < length) {
    unsigned char c = bytes[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      AppendHex(&out, c);
      ++i;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else {
      std::size_t n = Utf8SequenceLength(bytes + i, length - i);
      if (n == 0) {
        AppendHex(&out, c);
        ++i;
      } else {
        out.append(data + i, n);
        i += n;
      }
    }
  }
  return out;
}

std::string EscapeField(const std::string& text) { return EscapeField(text.data(), text.size()); }

std::string FormatMessageLine(const char* peerName, int bindingId, int argc,
                              const char* const* argv) {
  std::string line;
  if (peerName) line = EscapeField(peerName, std::strlen(peerName));
  line += '\t';
  line += std::to_string(bindingId);
  for (int i = 0; i < argc; ++i) {
    line += '\t';
    if (argv[i]) line += EscapeField(argv[i], std::strlen(argv[i]));
  }
  line += '\n';
  return line;
}

bool ParseCount(const char* text, long min, long max, long* value) {
  if (!text || !*text) return false;
  long result = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    int digit = *p - '0';
    if (result > (max - digit) / 10) return false;  // would pass max
    result = result * 10 + digit;
  }
  if (result < min) return false;
  *value = result;
  return true;
}

bool ParseSeconds(const char* text, double* value) {
  if (!text || !*text) return false;
  double whole = 0;
  double fraction = 0;
  double scale = 1;
  bool point = false;
  bool digits = false;
  for (const char* p = text; *p; ++p) {
    if (*p == '.') {
      if (point) return false;
      point = true;
    } else if (*p >= '0' && *p <= '9') {
      digits = true;
      if (point) {
        scale /= 10;
        fraction += (*p - '0') * scale;
      } else {
        whole = whole * 10 + (*p - '0');
        if (whole > 86400) return false;
      }
    } else {
      return false;
    }
  }
  if (!digits) return false;
  double result = whole + fraction;
  if (result > 86400) return false;
  *value = result;
  return true;
}

bool HasLineBreak(const std::string& text) { return text.find('\n') != std::string::npos; }

}  // namespace zarn_tool
