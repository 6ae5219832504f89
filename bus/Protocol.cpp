#include "bus/Protocol.h"

#include <climits>
#include <cstring>

#include "platform/trace.h"

namespace zarn_protocol {

namespace {

// White space as scanf's conversions skip it in the C locale.
bool IsScanfSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One "%d" conversion: skips white space, takes an optional sign and at
// least one digit. Saturates instead of overflowing.
bool ScanInt(const char*& p, int& value) {
  const char* s = p;
  while (IsScanfSpace(*s)) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = (*s++ == '-');
  if (*s < '0' || *s > '9') return false;
  long long v = 0;
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  for (; *s >= '0' && *s <= '9'; ++s) {
    if (v < limit) v = v * 10 + (*s - '0');
    if (v > limit) v = limit;
  }
  value = static_cast<int>(negative ? -v : v);
  p = s;
  return true;
}

// Writes value in plain signed decimal into out (room for 11 bytes);
// returns the bytes written.
std::size_t FormatInt(int value, char* out) {
  // Every line's type, and many ids, are one digit.
  if (value >= 0 && value < 10) {
    out[0] = static_cast<char>('0' + value);
    return 1;
  }
  char digits[10];
  std::size_t n = 0;
  unsigned int u =
      value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  std::size_t len = 0;
  if (value < 0) out[len++] = '-';
  while (n > 0) out[len++] = digits[--n];
  return len;
}

}  // namespace

void ProtocolLine::Begin(int type, int id) {
  m_type = type;
  m_id = id;
  m_badByte = false;
  m_etxInCapture = false;
  // Two numbers, a blank and the STX always fit.
  std::size_t len = FormatInt(type, m_text);
  m_text[len++] = ' ';
  len += FormatInt(id, m_text + len);
  m_text[len++] = kStx;
  m_text[len] = '\0';
  m_length = len;
  m_tooLong = false;
}

void ProtocolLine::Append(const char* bytes, std::size_t length) {
  if (m_tooLong) return;
  if (length > kMaxLineBody - m_length) {
    m_tooLong = true;  // refused whole at Finish(), never cut
    return;
  }
  std::memcpy(m_text + m_length, bytes, length);
  m_length += length;
  m_text[m_length] = '\0';
}

void ProtocolLine::AppendArgument(const char* text) {
  if (text) AppendArgument(text, std::strlen(text));
}

void ProtocolLine::AppendArgument(const char* text, std::size_t length) {
  if (length == 0) return;
  // An LF would end the line early at the reader (the rest would arrive as
  // a line of its own); a NUL would cut it on its way to the writer.
  if (std::memchr(text, kLf, length) || std::memchr(text, '\0', length)) m_badByte = true;
  Append(text, length);
}

void ProtocolLine::AppendCapture(const char* text, std::size_t length) {
  // The ETX after a capture is its only delimiter: one inside it would
  // reach the subscriber as two arguments, with no way to tell.
  if (length != 0 && std::memchr(text, kEtx, length)) m_etxInCapture = true;
  AppendArgument(text, length);
  const char etx = kEtx;
  Append(&etx, 1);
}

bool ProtocolLine::Finish() {
  if (m_badByte) {
    ZarnTrace("Zarn: line type %d id %d not sent, its argument holds a LF or NUL byte\n", m_type,
              m_id);
    return false;
  }
  if (m_etxInCapture) {
    ZarnTrace("Zarn: line type %d id %d not sent, a capture holds an ETX byte\n", m_type, m_id);
    return false;
  }
  if (m_tooLong) {
    ZarnTrace("Zarn: line type %d id %d not sent, longer than %u bytes\n", m_type, m_id,
              static_cast<unsigned>(kMaxLineBody));
    return false;
  }
  m_text[m_length++] = kLf;  // the buffer keeps room for the LF and the NUL
  m_text[m_length] = '\0';
  return true;
}

bool FormatLine(ProtocolLine& line, int type, int id, const char* arg) {
  line.Begin(type, id);
  line.AppendArgument(arg);
  return line.Finish();
}

bool ParseLine(char* line, ParsedLine& out) {
  const char* p = line;
  int type = 0;
  int id = 0;
  if (!ScanInt(p, type)) return false;
  // The blank of "%d %d" matches any run of white space, or none; the
  // second conversion skips it anyway.
  if (!ScanInt(p, id)) return false;
  char* stx = std::strchr(line, kStx);
  if (!stx) return false;
  out.type = type;
  out.id = id;
  out.arg = stx + 1;
  return true;
}

int SplitMsgArguments(char* arg, const char* argv[kMaxMsgArguments]) {
  int count = 0;
  int dropped = 0;
  char* p = arg;
  while (*p != '\0') {
    char* start = p;
    char* etx = std::strchr(p, kEtx);
    if (etx) {
      *etx = '\0';
      p = etx + 1;
    } else {
      p += std::strlen(p);
    }
    if (count < kMaxMsgArguments)
      argv[count++] = start;
    else
      ++dropped;
  }
  if (dropped > 0)
    ZarnTrace("Zarn: Msg with %d arguments, %d dropped beyond the first %d\n", count + dropped,
              dropped, kMaxMsgArguments);
  return count;
}

}  // namespace zarn_protocol
