#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/console/win_control.h"

namespace zarn_platform {

void PrepareConsoleStops() {}

// The control handler is a plain function: it reaches the one waiter
// through these.
namespace {

std::mutex g_stopLock;  // guards g_onStop
std::function<void()> g_onStop;
HANDLE g_finished = nullptr;  // set by the waiter's destructor

}  // namespace

BOOL WINAPI ConsoleControl(DWORD type) {
  {
    std::lock_guard<std::mutex> hold(g_stopLock);
    // After the waiter: Ctrl+C and Ctrl+Break are ignored, as on POSIX; a
    // closing console takes its default way.
    if (!g_onStop) return type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT;
    g_onStop();
  }
  // Closing the console, logging off or shutting down ends the process
  // once the handler returns: it returns once the program has ended in
  // order, or after 4 s (the system allows 5).
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
    WaitForSingleObject(g_finished, 4000);
  return TRUE;
}

struct ConsoleStopWaiter::State {};

ConsoleStopWaiter::ConsoleStopWaiter(std::function<void()> onStop) : m_state(new State) {
  {
    std::lock_guard<std::mutex> hold(g_stopLock);
    g_onStop = std::move(onStop);
    if (!g_finished) g_finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(g_finished);
  }
  SetConsoleCtrlHandler(ConsoleControl, TRUE);
}

ConsoleStopWaiter::~ConsoleStopWaiter() {
  {
    std::lock_guard<std::mutex> hold(g_stopLock);
    g_onStop = nullptr;
  }
  // A closing console waiting in ConsoleControl is let go.
  SetEvent(g_finished);
}

// A manual-reset event: set, it ends every wait that watches it.
struct ConsoleWake::State {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

ConsoleWake::ConsoleWake() : m_state(new State) {}
ConsoleWake::~ConsoleWake() {
  if (m_state->event) CloseHandle(m_state->event);
}
void ConsoleWake::Set() { SetEvent(m_state->event); }
bool ConsoleWake::IsSet() const { return WaitForSingleObject(m_state->event, 0) == WAIT_OBJECT_0; }

// Standard input may be a console, a pipe or a file, and only a console
// can be waited on: a thread of the object's own reads it and hands the
// bytes over. When the program ends first, that thread is left blocked in
// its read: the process's end takes it.
struct ConsoleInput::State {
  std::mutex lock;                                             // guards bytes, ended
  std::string bytes;                                           // read, not yet taken
  bool ended = false;                                          // end of input or an error
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // set while bytes or ended
  std::thread reader;
};

ConsoleInput::ConsoleInput(ConsoleWake& wake) : m_wake(wake), m_state(new State) {
  State* state = m_state.get();
  state->reader = std::thread([state] {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
      char chunk[4096];
      DWORD n = 0;
      BOOL ok = in && in != INVALID_HANDLE_VALUE && ReadFile(in, chunk, sizeof chunk, &n, nullptr);
      std::lock_guard<std::mutex> hold(state->lock);
      if (!ok || n == 0)
        state->ended = true;
      else
        state->bytes.append(chunk, n);
      SetEvent(state->ready);
      if (state->ended) return;
    }
  });
}

ConsoleInput::~ConsoleInput() {
  bool ended;
  {
    std::lock_guard<std::mutex> hold(m_state->lock);
    ended = m_state->ended;
  }
  if (ended) {
    m_state->reader.join();
    CloseHandle(m_state->ready);
  } else {
    // Blocked in ReadFile: the thread and its state stay to the end.
    m_state->reader.detach();
    m_state.release();
  }
}

bool ConsoleInput::IsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool ConsoleInput::WaitReadable() {
  HANDLE both[2] = {m_wake.Get().event, m_state->ready};
  return WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
}

int ConsoleInput::Read(char* buffer, int size) {
  if (!WaitReadable()) return -1;
  std::lock_guard<std::mutex> hold(m_state->lock);
  if (m_state->bytes.empty()) return 0;  // ended
  int n = static_cast<int>(m_state->bytes.size()) < size ? static_cast<int>(m_state->bytes.size())
                                                         : size;
  m_state->bytes.copy(buffer, static_cast<std::size_t>(n));
  m_state->bytes.erase(0, static_cast<std::size_t>(n));
  if (m_state->bytes.empty() && !m_state->ended) ResetEvent(m_state->ready);
  return n;
}

bool WaitOutputClosed(ConsoleWake& wake) {
  WaitForSingleObject(wake.Get().event, INFINITE);
  return false;
}

}  // namespace zarn_platform
