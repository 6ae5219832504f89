#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "platform/console.h"

namespace zarn_platform {

namespace {

// The stop signals. They stay blocked in every thread and are taken
// synchronously by one waiting thread: an asynchronous handler may be run
// on any thread, and a sanitizer's runtime, which defers handlers to points
// of its own, was seen to lose a SIGTERM that way.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void PrepareConsoleStops() {
  sigset_t stops = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

struct ConsoleStopWaiter::State {
  std::atomic<bool> ending{false};  // set by the destructor
  std::thread waiter;
};

ConsoleStopWaiter::ConsoleStopWaiter(std::function<void()> onStop) : m_state(new State) {
  State* state = m_state.get();
  state->waiter = std::thread([state, onStop] {
    sigset_t stops = StopSignals();
    for (;;) {
      int sig = 0;
      if (sigwait(&stops, &sig) != 0) continue;
      // The destructor's own wake-up; a real signal then is moot too.
      if (state->ending.load()) return;
      onStop();
    }
  });
}

ConsoleStopWaiter::~ConsoleStopWaiter() {
  // The signals stay blocked: one arriving now waits unseen rather than
  // ending the program with the default action's status.
  m_state->ending.store(true);
  pthread_kill(m_state->waiter.native_handle(), SIGTERM);
  m_state->waiter.join();
}

// A pipe: set, it holds a byte for good, so that every poll watching it
// ends, whenever it starts.
struct ConsoleWake::State {
  int pipe[2] = {-1, -1};
  std::atomic<bool> set{false};
};

ConsoleWake::ConsoleWake() : m_state(new State) {
  if (::pipe(m_state->pipe) != 0) {
    m_state->pipe[0] = m_state->pipe[1] = -1;
    return;
  }
  for (int fd : m_state->pipe) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
}

ConsoleWake::~ConsoleWake() {
  for (int fd : m_state->pipe)
    if (fd >= 0) close(fd);
}

void ConsoleWake::Set() {
  if (m_state->set.exchange(true) || m_state->pipe[1] < 0) return;
  char c = 'w';
  ssize_t ignored = write(m_state->pipe[1], &c, 1);
  (void)ignored;
}

bool ConsoleWake::IsSet() const { return m_state->set.load(); }

struct ConsoleInput::State {};

ConsoleInput::ConsoleInput(ConsoleWake& wake) : m_wake(wake), m_state(new State) {}
ConsoleInput::~ConsoleInput() = default;

bool ConsoleInput::IsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool ConsoleInput::WaitReadable() {
  for (;;) {
    if (m_wake.IsSet()) return false;
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {m_wake.Get().pipe[0], POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (fds[1].revents) return false;
    if (n < 0 || fds[0].revents) return true;
  }
}

int ConsoleInput::Read(char* buffer, int size) {
  for (;;) {
    if (!WaitReadable()) return -1;
    ssize_t n = read(STDIN_FILENO, buffer, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return 0;
  }
}

bool WaitOutputClosed(ConsoleWake& wake) {
  for (;;) {
    // No events asked for stdout: poll reports its error and hang-up
    // anyway, and nothing else (a file or terminal stays quiet).
    pollfd fds[2] = {{STDOUT_FILENO, 0, 0}, {wake.Get().pipe[0], POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents) return false;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
  }
}

}  // namespace zarn_platform
