// The zarn tool's console on Windows: the control handler that turns a
// console's stop requests into the program's one stop, and zarn.exe listen
// and shell ending in order on a Ctrl+C sent through a console.
//
// Wine's GenerateConsoleCtrlEvent sends CTRL_C_EVENT alone (CTRL_BREAK_EVENT
// fails with ERROR_INVALID_HANDLE), and nothing sends a closing console, a
// log-off or a shutdown: the handler is given those directly.
#include "platform/console.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/console/win_control.h"
#include "support/child_process.h"
#include "support/sockets.h"

#ifndef ZARN_TOOL_PATH
#error "ZARN_TOOL_PATH must name zarn.exe"
#endif

namespace {

using zarn_platform::ConsoleControl;
using zarn_platform::ConsoleStopWaiter;

// Stops: the onStop calls a waiter made, counted, with a wait on them.
class Stops {
 public:
  std::function<void()> Callback() {
    return [this] {
      std::lock_guard<std::mutex> hold(m_lock);
      ++m_count;
      m_changed.notify_all();
    };
  }
  int Count() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_count;
  }
  bool Wait(int count) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return m_count >= count; });
  }

 private:
  std::mutex m_lock;  // guards m_count
  std::condition_variable m_changed;
  int m_count = 0;
};

struct Event {
  const char* name;
  DWORD type;
};

TEST(ConsoleControl, CtrlCAndCtrlBreakStopAtOnceAndAreHandled) {
  const Event events[] = {{"Ctrl+C", CTRL_C_EVENT}, {"Ctrl+Break", CTRL_BREAK_EVENT}};
  for (const auto& e : events) {
    SCOPED_TRACE(e.name);
    Stops stops;
    ConsoleStopWaiter waiter(stops.Callback());
    EXPECT_TRUE(ConsoleControl(e.type));
    EXPECT_EQ(stops.Count(), 1);
    // A second request while the stop is under way is one more call, not
    // the system's default ending.
    EXPECT_TRUE(ConsoleControl(e.type));
    EXPECT_EQ(stops.Count(), 2);
  }
}

TEST(ConsoleControl, ClosingEventsHoldTheConsoleUntilTheWaiterIsGone) {
  const Event events[] = {{"console closed", CTRL_CLOSE_EVENT},
                          {"log-off", CTRL_LOGOFF_EVENT},
                          {"shutdown", CTRL_SHUTDOWN_EVENT}};
  for (const auto& e : events) {
    SCOPED_TRACE(e.name);
    Stops stops;
    auto waiter = std::make_unique<ConsoleStopWaiter>(stops.Callback());
    auto handled = std::async(std::launch::async, [&] { return ConsoleControl(e.type); });
    ASSERT_TRUE(stops.Wait(1));
    // The system ends the process as soon as the handler returns: it must
    // still be waiting for the program to end in order.
    EXPECT_EQ(handled.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    waiter.reset();
    // Let go by the destructor, well before its own 4 s limit.
    ASSERT_EQ(handled.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_TRUE(handled.get());
  }
}

TEST(ConsoleControl, AfterTheWaiterStopsAreIgnoredAndClosingTakesTheDefault) {
  Stops stops;
  { ConsoleStopWaiter waiter(stops.Callback()); }
  const struct {
    Event event;
    BOOL handled;
  } cases[] = {
      {{"Ctrl+C", CTRL_C_EVENT}, TRUE},
      {{"Ctrl+Break", CTRL_BREAK_EVENT}, TRUE},
      {{"console closed", CTRL_CLOSE_EVENT}, FALSE},
      {{"shutdown", CTRL_SHUTDOWN_EVENT}, FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event.name);
    EXPECT_EQ(ConsoleControl(c.event.type), c.handled);
  }
  EXPECT_EQ(stops.Count(), 0);
}

// Count: how many times what occurs in text.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// IgnoreHere: this process's own answer to the Ctrl+C it sends its console.
BOOL WINAPI IgnoreHere(DWORD type) { return type == CTRL_C_EVENT; }

// The tool, on a console of the test's own, stopped by a Ctrl+C that the
// console sends to every process attached to it.
class ToolOnConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's standard handles stay as ctest gave them; only the console
    // (whose processes a Ctrl+C reaches) is new, shared with no other test.
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE),
           err = GetStdHandle(STD_ERROR_HANDLE);
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
    SetStdHandle(STD_INPUT_HANDLE, in);
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_ERROR_HANDLE, err);
    ASSERT_TRUE(SetConsoleCtrlHandler(IgnoreHere, TRUE));
  }
  void TearDown() override { SetConsoleCtrlHandler(IgnoreHere, FALSE); }
};

TEST_F(ToolOnConsole, ListenAndShellEndInOrderOnCtrlC) {
  // The socket threads' trace lines tell an orderly end: stopping the bus
  // ends every reader thread, each saying so, while a process ended by the
  // system's default handler loses them mid-wait (and Wine's default ends
  // it with status 0, so the status alone does not tell).
  const std::string kStart = "CThreadedSocket::SocketReader( START";
  const std::string kEnd = "CThreadedSocket::SocketReader( END";
  struct Case {
    const char* command;
    const char* ready;  // on standard error once it has joined its domain
  };
  const Case cases[] = {{"listen", "listening on"}, {"shell", "shell on"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::vector<std::string> args = {c.command, "-b", zarn_test::TestDomain()};
    if (std::string(c.command) == "listen") args.push_back("x");
    zarn_test::ChildProcess tool(ZARN_TOOL_PATH, args, {"ZARN_TRACE=1"}, {"ZARNBUS"});
    ASSERT_TRUE(tool.Started());
    ASSERT_TRUE(tool.WaitStderr(c.ready)) << tool.Stderr();
    ASSERT_EQ(tool.WaitExit(std::chrono::milliseconds(0)), -1) << tool.Stderr();
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    // 0, as on Linux after SIGINT.
    EXPECT_EQ(tool.WaitExit(std::chrono::seconds(30)), 0) << tool.Stderr();
    // The server's reader at least; one that had not run yet when the stop
    // came still starts, finds its socket closed and ends.
    std::string trace = tool.Stderr();
    EXPECT_GE(Count(trace, kStart), 1) << trace;
    EXPECT_EQ(Count(trace, kEnd), Count(trace, kStart)) << trace;
  }
}

}  // namespace
