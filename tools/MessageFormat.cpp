#include "tools/MessageFormat.h"

#include <cstdio>
#include <cstring>

#include "tools/ToolText.h"

namespace zarn_tool {

namespace {

void AppendU(std::string* out, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", value);
  out->append(buffer);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(long long days, int* year, unsigned* month, unsigned* day) {
  days += 719468;
  long long era = (days >= 0 ? days : days - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(days - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = static_cast<long long>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(y + (*month <= 2));
}

std::string Captures(int argc, const char* const* argv, bool escaped) {
  std::string out;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) out += '\t';
    const char* a = argv[i] ? argv[i] : "";
    out += escaped ? EscapeField(a, std::strlen(a)) : std::string(a);
  }
  return out;
}

}  // namespace

std::string FormatTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  long long ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
  long long days = (ms >= 0 ? ms : ms - 86399999) / 86400000;
  long long inDay = ms - days * 86400000;
  int year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", year, month,
                day, inDay / 3600000, inDay / 60000 % 60, inDay / 1000 % 60, inDay % 1000);
  return buffer;
}

std::string JsonString(const char* data, std::size_t length) {
  std::string out = "\"";
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  std::size_t i = 0;
  while (i < length) {
    unsigned char c = bytes[i];
    const char* shortForm = nullptr;
    switch (c) {
      case '"':
        shortForm = "\\\"";
        break;
      case '\\':
        shortForm = "\\\\";
        break;
      case '\b':
        shortForm = "\\b";
        break;
      case '\f':
        shortForm = "\\f";
        break;
      case '\n':
        shortForm = "\\n";
        break;
      case '\r':
        shortForm = "\\r";
        break;
      case '\t':
        shortForm = "\\t";
        break;
      default:
        break;
    }
    if (shortForm) {
      out += shortForm;
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      AppendU(&out, c);
      ++i;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else {
      std::size_t n = 0;
      unsigned long code = DecodeUtf8(bytes + i, length - i, &n);
      if (n == 0) {
        AppendU(&out, 0xdc00 + c);
        ++i;
      } else {
        if (code <= 0x9f)
          AppendU(&out, static_cast<unsigned>(code));
        else
          out.append(data + i, n);
        i += n;
      }
    }
  }
  out += '"';
  return out;
}

std::string FormatReceived(OutputForm form, bool timestamps, const ReceivedMessage& m) {
  std::string line;
  if (form == OutputForm::kJson) {
    line = "{\"time\":\"" + FormatTime(m.time) +
           "\",\"peer\":" + JsonString(m.peer.data(), m.peer.size()) +
           ",\"host\":" + JsonString(m.host.data(), m.host.size()) +
           ",\"binding\":" + std::to_string(m.binding) +
           ",\"pattern\":" + JsonString(m.pattern.data(), m.pattern.size()) + ",\"captures\":[";
    for (int i = 0; i < m.argc; ++i) {
      const char* a = m.argv[i] ? m.argv[i] : "";
      if (i > 0) line += ',';
      line += JsonString(a, std::strlen(a));
    }
    return line + "]}\n";
  }
  if (timestamps) line = FormatTime(m.time) + "\t";
  if (form == OutputForm::kRaw) return line + Captures(m.argc, m.argv, false) + "\n";
  return line + FormatMessageLine(m.peer.c_str(), m.binding, m.argc, m.argv);
}

}  // namespace zarn_tool
