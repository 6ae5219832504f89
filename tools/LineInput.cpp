#include "tools/LineInput.h"

#include <cstdio>
#include <cstdlib>

#include "tools/ToolSession.h"

#ifdef ZARN_HAVE_LIBEDIT
#include <editline/readline.h>
#endif

namespace zarn_tool {

namespace {

#ifdef ZARN_HAVE_LIBEDIT
// libedit's callback interface hands a finished line to a plain function.
bool g_lineDone = false;  // application thread only
bool g_lineEof = false;
std::string g_line;

void TakeLine(char* line) {
  g_lineDone = true;
  g_lineEof = line == nullptr;
  if (line) {
    g_line = line;
    if (*line) add_history(line);
    std::free(line);
  }
}
#endif

}  // namespace

LineInput::LineInput(ToolSession& session, bool edit, const char* prompt)
    : m_session(session), m_input(session.Wakeup()) {
#ifdef ZARN_HAVE_LIBEDIT
  if (edit && zarn_platform::ConsoleInput::IsTerminal()) {
    // The tool takes SIGINT itself (on a thread of its own).
    rl_catch_signals = 0;
    rl_callback_handler_install(prompt, TakeLine);
    m_editing = true;
  }
#else
  (void)edit;
  (void)prompt;
#endif
}

LineInput::~LineInput() {
#ifdef ZARN_HAVE_LIBEDIT
  if (m_editing) rl_callback_handler_remove();
#endif
}

int LineInput::NextEdited(std::string* line) {
#ifdef ZARN_HAVE_LIBEDIT
  g_lineDone = false;
  while (!g_lineDone) {
    if (m_session.StopRequested() || !m_input.WaitReadable()) return -1;
    rl_callback_read_char();
  }
  if (g_lineEof) return 0;
  *line = g_line;
  return 1;
#else
  (void)line;
  return 0;
#endif
}

int LineInput::Next(std::string* line) {
  if (m_editing) return NextEdited(line);
  for (;;) {
    std::string::size_type lf = m_buffer.find('\n');
    if (lf != std::string::npos) {
      *line = m_buffer.substr(0, lf);
      m_buffer.erase(0, lf + 1);
      return 1;
    }
    if (m_eof) {
      if (m_buffer.empty()) return 0;
      *line = m_buffer;
      m_buffer.clear();
      return 1;
    }
    if (m_session.StopRequested()) return -1;
    char chunk[4096];
    int n = m_input.Read(chunk, sizeof chunk);
    if (n < 0) return -1;
    if (n > 0)
      m_buffer.append(chunk, static_cast<std::size_t>(n));
    else
      m_eof = true;
  }
}

}  // namespace zarn_tool
