// LineInput: the lines of standard input for `zarn send -` and
// `zarn shell`. On a terminal, when the program was built with libedit and
// editing is asked for, lines are read with a prompt, line editing and a
// history; otherwise plainly, without stdio buffering (through
// platform/console.h). Either way a stop of the session ends the wait for a
// line at once. Application thread only; at most one
// editing LineInput at a time.
#pragma once

#include <string>

#include "platform/console.h"

namespace zarn_tool {

class ToolSession;

class LineInput {
 public:
  // LineInput: edit asks for line editing with prompt when standard input
  // is a terminal (and libedit is there).
  LineInput(ToolSession& session, bool edit, const char* prompt);
  // ~LineInput: gives the terminal back as it was.
  ~LineInput();
  LineInput(const LineInput&) = delete;
  LineInput& operator=(const LineInput&) = delete;

  // Editing: true when lines are read through libedit.
  bool Editing() const { return m_editing; }
  // Next: waits for a line or a stop. Returns 1 with a line (LF removed, a
  // final line without LF included), 0 at end of input, -1 on a stop.
  int Next(std::string* line);

 private:
  int NextEdited(std::string* line);

  ToolSession& m_session;
  zarn_platform::ConsoleInput m_input;
  bool m_editing = false;
  std::string m_buffer;
  bool m_eof = false;
};

}  // namespace zarn_tool
