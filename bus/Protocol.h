// The line codec of the peer connection: the one place that writes and reads
// the bytes of a protocol line. A line is
//   type, one blank, id, STX, argument, LF
// with both numbers in plain signed decimal. The writer (ZarnApplication's
// SendMsg) and the reader (its OnReceive) both go through here. Internal to
// the library, not exported.
#pragma once

#include <cstddef>

namespace zarn_protocol {

// Message type values as they travel in the type field (ZarnApplication's
// MsgType carries the same numbers).
constexpr int kQuit = 0;
constexpr int kAddRegexp = 1;
constexpr int kMsg = 2;
constexpr int kError = 3;
constexpr int kRemoveRegexp = 4;
constexpr int kEndSubscriptions = 5;
constexpr int kStartSubscriptions = 6;
constexpr int kDirectMsg = 7;
constexpr int kDie = 8;

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr char kLf = '\n';

// The longest line the reader's framing takes, in bytes before the LF.
constexpr std::size_t kMaxLineBody = 4095;
// The most arguments one Msg delivers.
constexpr int kMaxMsgArguments = 40;

// ProtocolLine: one line being written, in a fixed buffer big enough for the
// longest line a reader takes (kMaxLineBody bytes, the LF and a NUL), so that
// building a line never allocates. Meant to live on the writer's stack; one
// object per thread at a time.
//
// Appending never writes past the buffer and never cuts: once a piece does
// not fit, or the argument would carry a byte that the line cannot hold (LF
// or NUL), the line is spoilt, later appends do nothing, and Finish()
// refuses it. Reuse after Begin().
class ProtocolLine {
 public:
  ProtocolLine() { Begin(kQuit, 0); }
  ProtocolLine(const ProtocolLine&) = delete;
  ProtocolLine& operator=(const ProtocolLine&) = delete;

  // Begin: empties the line and writes type, blank, id and STX.
  void Begin(int type, int id);
  // AppendArgument: adds text (up to its NUL; null adds nothing) to the
  // argument.
  void AppendArgument(const char* text);
  // AppendArgument: adds length bytes of text to the argument; a NUL among
  // them spoils the line, since the line travels as a NUL-terminated text.
  void AppendArgument(const char* text, std::size_t length);
  // AppendCapture: adds one capture of a Msg argument, its bytes and an ETX.
  // A capture holding an ETX spoils the line: the reader would split it in
  // two arguments, the protocol having no escape.
  void AppendCapture(const char* text, std::size_t length);
  // Finish: adds the LF. Returns true when the whole line is in Text(); false
  // when it was refused (too long for the reader, or an LF or NUL in the
  // argument, or an ETX inside a capture), after writing a trace line; then
  // nothing may be sent.
  bool Finish();

  // Text: the line, NUL-terminated; complete only after Finish() returned
  // true. Length: its bytes, LF included, NUL excluded.
  const char* Text() const { return m_text; }
  std::size_t Length() const { return m_length; }

 private:
  void Append(const char* bytes, std::size_t length);

  char m_text[kMaxLineBody + 2];  // body, LF, NUL
  std::size_t m_length;           // bytes in m_text
  bool m_tooLong;                 // a piece did not fit: the line is refused
  bool m_badByte;                 // an LF or NUL was offered as argument
  bool m_etxInCapture;            // a capture held an ETX
  int m_type;                     // kept for the trace line of a refusal
  int m_id;
};

// FormatLine: writes the whole line type, blank, id, STX, arg, LF into line
// (arg null writes no argument: the STX stays). Returns what Finish() does.
bool FormatLine(ProtocolLine& line, int type, int id, const char* arg);

// ParsedLine: what the reader takes from a line.
struct ParsedLine {
  int type;
  int id;
  char* arg;  // points into the parsed line, after its first STX
};

// ParseLine: reads a line without its LF, NUL-terminated, by the reader's
// rules: the beginning converted like scanf "%d %d" (white space skipped
// before each number, any run of it, or none, between them; a number out of
// int range saturates), then the first STX anywhere in the line; the
// argument is every byte after it, further STX and a final CR included.
// Returns false (out untouched) unless both numbers were converted and an
// STX was found. Does not modify the line.
bool ParseLine(char* line, ParsedLine& out);

// SplitMsgArguments: splits a Msg argument at its ETX bytes in place (each
// ETX becomes a NUL): each argument runs up to the next ETX or the end; an
// empty text gives none, a final ETX gives no empty argument after it, two
// adjacent ETX give an empty one. Stores up to kMaxMsgArguments pointers
// into argv and returns how many; past that, the rest are dropped with a
// trace line saying how many.
int SplitMsgArguments(char* arg, const char* argv[kMaxMsgArguments]);

}  // namespace zarn_protocol
