// Fuzz target of the line codec: the input, up to its first NUL, is one
// received line without its LF. Checked against the C library's own
// conversions and a plain split on strings:
//  - ParseLine accepts exactly when strtol reads two numbers (the "%d %d"
//    of the reader, saturated to int) and an STX follows somewhere, gives
//    those numbers and the text after the first STX, and never changes the
//    line (nor its result on a refusal);
//  - SplitMsgArguments gives the pieces between ETX bytes, at most 40,
//    each inside the argument;
//  - a parsed line formatted again is refused only for an LF in the
//    argument or a line too long for the reader, and otherwise reads back
//    the same; a Msg built from the pieces as captures splits back to them;
//  - the raw input as an argument (NULs and all) is refused exactly when it
//    holds NUL or LF or does not fit.
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "bus/Protocol.h"
#include "fuzz/fuzz_check.h"

using namespace zarn_protocol;

namespace {

// One "%d" the C library's way, saturated to int as the reader promises.
bool ReferenceInt(const char*& p, int& value) {
  char* end = nullptr;
  const long v = std::strtol(p, &end, 10);
  if (end == p) return false;
  value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
  p = end;
  return true;
}

std::vector<std::string> ReferenceSplit(const std::string& text) {
  std::vector<std::string> pieces;
  std::string current;
  for (char c : text) {
    if (c == kEtx) {
      pieces.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) pieces.push_back(current);
  return pieces;
}

std::string Expected(int type, int id, const std::string& arg) {
  return std::to_string(type) + " " + std::to_string(id) + kStx + arg + kLf;
}

// What a reader would take: the formatted line without its LF.
void CheckReadsBack(const ProtocolLine& line, int type, int id, const std::string& arg) {
  std::vector<char> body(line.Text(), line.Text() + line.Length());
  ZARN_FUZZ_CHECK(!body.empty() && body.back() == kLf);
  body.back() = '\0';
  ParsedLine back;
  ZARN_FUZZ_CHECK(ParseLine(body.data(), back));
  ZARN_FUZZ_CHECK(back.type == type && back.id == id);
  ZARN_FUZZ_CHECK(arg == back.arg);
}

void CheckSplit(const std::string& arg, int id) {
  const std::vector<std::string> pieces = ReferenceSplit(arg);
  std::vector<char> buffer(arg.begin(), arg.end());
  buffer.push_back('\0');
  const char* argv[kMaxMsgArguments];
  const int argc = SplitMsgArguments(buffer.data(), argv);
  const std::size_t kept = pieces.size() < kMaxMsgArguments ? pieces.size() : kMaxMsgArguments;
  ZARN_FUZZ_CHECK(argc >= 0 && static_cast<std::size_t>(argc) == kept);
  const char* begin = buffer.data();
  const char* end = begin + arg.size();
  for (int i = 0; i < argc; ++i) {
    ZARN_FUZZ_CHECK(argv[i] >= begin && argv[i] <= end);
    ZARN_FUZZ_CHECK(pieces[i] == argv[i]);
    ZARN_FUZZ_CHECK(argv[i] + pieces[i].size() <= end);
  }

  // The pieces as the captures of a Msg: the line carries them back.
  ProtocolLine msg;
  msg.Begin(kMsg, id);
  std::string joined;
  for (std::size_t i = 0; i < kept; ++i) {
    msg.AppendCapture(pieces[i].data(), pieces[i].size());
    joined += pieces[i] + kEtx;
  }
  const bool fits = Expected(kMsg, id, joined).size() <= kMaxLineBody + 1;
  const bool hasLf = joined.find(kLf) != std::string::npos;
  ZARN_FUZZ_CHECK(msg.Finish() == (fits && !hasLf));
  if (!fits || hasLf) return;
  ZARN_FUZZ_CHECK(Expected(kMsg, id, joined) == msg.Text());
  std::vector<char> body(msg.Text(), msg.Text() + msg.Length() - 1);
  body.push_back('\0');
  ParsedLine back;
  ZARN_FUZZ_CHECK(ParseLine(body.data(), back) && back.type == kMsg && back.id == id);
  const int again = SplitMsgArguments(back.arg, argv);
  ZARN_FUZZ_CHECK(static_cast<std::size_t>(again) == kept);
  for (int i = 0; i < again; ++i) ZARN_FUZZ_CHECK(pieces[i] == argv[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Exactly as long as the line: a read past its NUL is caught.
  std::vector<char> line(reinterpret_cast<const char*>(data),
                         reinterpret_cast<const char*>(data) + size);
  line.push_back('\0');
  const std::vector<char> before = line;

  ParsedLine parsed{-7, -7, nullptr};
  const bool ok = ParseLine(line.data(), parsed);
  ZARN_FUZZ_CHECK(line == before);

  const char* p = line.data();
  int type = 0, id = 0;
  const char* stx = std::strchr(line.data(), kStx);
  const bool expected = ReferenceInt(p, type) && ReferenceInt(p, id) && stx != nullptr;
  ZARN_FUZZ_CHECK(ok == expected);
  if (!ok) {
    ZARN_FUZZ_CHECK(parsed.type == -7 && parsed.id == -7 && parsed.arg == nullptr);
  } else {
    ZARN_FUZZ_CHECK(parsed.type == type && parsed.id == id);
    ZARN_FUZZ_CHECK(parsed.arg == stx + 1);
    const std::string arg = parsed.arg;

    ProtocolLine again;
    const bool fits = Expected(type, id, arg).size() <= kMaxLineBody + 1;
    const bool hasLf = arg.find(kLf) != std::string::npos;
    ZARN_FUZZ_CHECK(FormatLine(again, type, id, arg.c_str()) == (fits && !hasLf));
    if (fits && !hasLf) {
      ZARN_FUZZ_CHECK(Expected(type, id, arg) == again.Text());
      ZARN_FUZZ_CHECK(again.Length() == std::strlen(again.Text()));
      CheckReadsBack(again, type, id, arg);
    }
    CheckSplit(arg, id);
  }

  // The whole input, NULs included, offered as an argument.
  ProtocolLine raw;
  raw.Begin(kDirectMsg, 0);
  raw.AppendArgument(reinterpret_cast<const char*>(data), size);
  const std::string rawText(reinterpret_cast<const char*>(data), size);
  const bool rawFits = Expected(kDirectMsg, 0, rawText).size() <= kMaxLineBody + 1;
  const bool rawClean =
      rawText.find('\0') == std::string::npos && rawText.find(kLf) == std::string::npos;
  ZARN_FUZZ_CHECK(raw.Finish() == (rawFits && rawClean));
  if (rawFits && rawClean) ZARN_FUZZ_CHECK(Expected(kDirectMsg, 0, rawText) == raw.Text());
  return 0;
}
