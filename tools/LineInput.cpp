#include "tools/LineInput.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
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

LineInput::LineInput(bool edit, const char* prompt) {
#ifdef ZARN_HAVE_LIBEDIT
  if (edit && isatty(STDIN_FILENO)) {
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

int LineInput::WaitReadable(ToolSession& session) {
  for (;;) {
    if (session.StopRequested()) return -1;
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {session.WakeDescriptor(), POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (fds[1].revents) return -1;
    if (n < 0 || fds[0].revents) return 1;
  }
}

int LineInput::NextEdited(ToolSession& session, std::string* line) {
#ifdef ZARN_HAVE_LIBEDIT
  g_lineDone = false;
  while (!g_lineDone) {
    if (WaitReadable(session) < 0) return -1;
    rl_callback_read_char();
  }
  if (g_lineEof) return 0;
  *line = g_line;
  return 1;
#else
  (void)session;
  (void)line;
  return 0;
#endif
}

int LineInput::Next(ToolSession& session, std::string* line) {
  if (m_editing) return NextEdited(session, line);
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
    if (WaitReadable(session) < 0) return -1;
    char chunk[4096];
    ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n > 0) {
      m_buffer.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      m_eof = true;
    }
  }
}

}  // namespace zarn_tool
