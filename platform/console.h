// The console of a command-line program: the stop requests a console makes
// (Ctrl+C; SIGTERM on POSIX; Ctrl+Break and closing the console window on
// Windows), standard input read under a wake-up, and the end of standard
// output. Not part of the library: the zarn tool compiles
// platform/console/posix.cpp or platform/console/win.cpp itself.
#pragma once

#include <functional>
#include <memory>

namespace zarn_platform {

// PrepareConsoleStops: call on the main thread before any other thread is
// made. POSIX: SIGINT and SIGTERM are blocked, so that every later thread
// inherits the mask and a stop waits for ConsoleStopWaiter; SIGPIPE is
// ignored (a write to a closed pipe fails instead). Windows: nothing.
void PrepareConsoleStops();

// ConsoleStopWaiter: from construction on, every stop request calls onStop
// (on a thread of the waiter's own on POSIX, on the system's control
// thread on Windows; onStop must return quickly). At most one at a time.
// On Windows a console that is closing waits for the destructor (at most
// 4 s): the program may end in order first. The destructor ends the
// waiting; later requests are ignored.
class ConsoleStopWaiter {
 public:
  explicit ConsoleStopWaiter(std::function<void()> onStop);
  ~ConsoleStopWaiter();
  ConsoleStopWaiter(const ConsoleStopWaiter&) = delete;
  ConsoleStopWaiter& operator=(const ConsoleStopWaiter&) = delete;

  struct State;

 private:
  std::unique_ptr<State> m_state;
};

// ConsoleWake: a signal that, once set, ends every present and later wait
// of ConsoleInput and WaitOutputClosed given it. Set from any thread.
class ConsoleWake {
 public:
  ConsoleWake();
  ~ConsoleWake();
  ConsoleWake(const ConsoleWake&) = delete;
  ConsoleWake& operator=(const ConsoleWake&) = delete;

  void Set();
  bool IsSet() const;

  struct State;
  State& Get() const { return *m_state; }

 private:
  std::unique_ptr<State> m_state;
};

// ConsoleInput: standard input as bytes, without stdio buffering. One
// object per program, used by the application thread.
class ConsoleInput {
 public:
  explicit ConsoleInput(ConsoleWake& wake);
  ~ConsoleInput();
  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;

  // IsTerminal: standard input is a terminal (POSIX) or console (Windows).
  static bool IsTerminal();
  // WaitReadable: true once a read would not wait (bytes, end of input or
  // an error); false when the wake is set.
  bool WaitReadable();
  // Read: up to size bytes; > 0 bytes read, 0 at end of input (or on an
  // error), -1 when the wake is set first.
  int Read(char* buffer, int size);

  struct State;

 private:
  ConsoleWake& m_wake;
  std::unique_ptr<State> m_state;
};

// WaitOutputClosed: blocks until standard output reports an error or a
// hang-up (a pipe whose reader left: true) or the wake is set (false). On
// Windows, which cannot be asked, it waits for the wake only: there a
// failed write is what tells.
bool WaitOutputClosed(ConsoleWake& wake);

}  // namespace zarn_platform
