// Test helper: a child process with pipes on its three standard streams,
// its output collected by a thread of its own, and bounded waits.
// posix/child_process.cpp forks and execs; win/child_process.cpp calls
// CreateProcess.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarn_test {

class ChildProcess {
 public:
  // ChildProcess: starts program (a path, or a name looked up in PATH) with
  // args; extraEnv entries "NAME=value" are added to (or replace in) the
  // test's environment; unsetEnv names are removed. Started() is false when
  // no process could be made; a program that cannot be run exits with 127
  // (POSIX) or is not started (Windows).
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& extraEnv = {},
               const std::vector<std::string>& unsetEnv = {});
  // ~ChildProcess: closes its input, kills it when it still runs, waits
  // for it and for the collecting thread.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const;
  // Pid: the system's process id (0 when none was started).
  long Pid() const;

  // Write: all of text to the child's standard input (what fits before the
  // child is gone).
  void Write(const std::string& text);
  void CloseStdin();
  // Kill: ends the child at once, without letting it run any code
  // (SIGKILL, TerminateProcess).
  void Kill();
#if !defined(_WIN32)
  // Signal: sends sig to the child.
  void Signal(int sig);
#endif

  // Stdout, Stderr: what the child wrote so far. A Windows program's CR LF
  // line ends (text mode) are read as LF, so that both platforms compare
  // alike.
  std::string Stdout();
  std::string Stderr();
  // StdoutLines: the complete lines of standard output so far, without LF.
  std::vector<std::string> StdoutLines();
  // WaitStdout, WaitStderr: true once that stream holds fragment.
  bool WaitStdout(const std::string& fragment,
                  std::chrono::milliseconds timeout = std::chrono::seconds(15));
  bool WaitStderr(const std::string& fragment,
                  std::chrono::milliseconds timeout = std::chrono::seconds(15));

  // WaitExit: the exit code (POSIX: 128 + signal for a killed child), or -1
  // when the child is still running after timeout. Once it returns a code,
  // all the child wrote has been collected. -1 at once when none was
  // started.
  int WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(15));

  // ExitCodeOf: what WaitExit reports for a child that exited with code
  // (POSIX keeps its low 8 bits: -1 is 255; Windows all 32).
  static int ExitCodeOf(int code);

  // What each platform's half keeps of the process.
  struct System;

 private:
  bool WaitText(const std::string& stream, const std::string& fragment,
                std::chrono::milliseconds timeout);
  // Collected: the two output streams reached their end; called by the
  // collecting thread.
  void Append(bool toStdout, const char* bytes, std::size_t n);
  void Collected();

  std::unique_ptr<System> m_system;
  std::mutex m_lock;         // guards m_out, m_err and m_collected
  bool m_collected = false;  // both pipes reached their end
  std::condition_variable m_changed;
  std::string m_out, m_err;
  std::thread m_reader;
};

}  // namespace zarn_test
