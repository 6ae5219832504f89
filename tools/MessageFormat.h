// MessageFormat: the three forms in which zarn prints a received message
// (escaped text, raw captures, JSON) and the time stamp they may carry.
// Pure functions without state; callable from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "tools/ToolOptions.h"

namespace zarn_tool {

// ReceivedMessage: one message as a binding's callback got it. The texts
// pointed to need only live during the call that formats them.
struct ReceivedMessage {
  std::chrono::system_clock::time_point time;
  std::string peer;     // the sender's name
  std::string host;     // the sender's address (dotted)
  int binding = 0;      // the binding number it matched
  std::string pattern;  // that binding's pattern
  int argc = 0;         // the captures
  const char* const* argv = nullptr;
};

// FormatTime: time as UTC ISO 8601 with milliseconds, e.g.
// "2026-12-22T10:05:08.123Z".
std::string FormatTime(std::chrono::system_clock::time_point time);

// JsonString: the bytes as a JSON string, quotes included. Quote and
// backslash are escaped; \b \f \n \r \t stand for their bytes; other bytes
// below 0x20, DEL and the C1 controls U+0080 to U+009F are written \u00XX.
// Well-formed UTF-8 is kept as it is. A byte that is not part of
// well-formed UTF-8 (a Latin-1 byte, a cut or overlong sequence, an encoded
// surrogate) is written \udcXX, XX its value: a lone low surrogate, which
// Python decodes back to the byte with errors="surrogateescape".
std::string JsonString(const char* data, std::size_t length);

// FormatReceived: the line printed for message in form, LF-terminated;
// with timestamps the text and raw forms start with FormatTime and a TAB
// (the JSON form always holds "time").
//   text: PEER<TAB>BINDING<TAB>CAPTURE... (EscapeField on each)
//   raw:  CAPTURE<TAB>CAPTURE... as received (none: an empty line)
//   json: {"time":...,"peer":...,"host":...,"binding":N,"pattern":...,
//          "captures":[...]}
std::string FormatReceived(OutputForm form, bool timestamps, const ReceivedMessage& message);

}  // namespace zarn_tool
