// Test helper: a child process with pipes on its three standard streams,
// its output collected by a thread of its own, and bounded waits.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarn_test {

extern "C" char** environ;

class ChildProcess {
 public:
  // ChildProcess: starts program (a path, or a name looked up in PATH) with
  // args; extraEnv entries "NAME=value" are added to (or replace in) the
  // test's environment; unsetEnv names are removed. Started() is false when
  // no process could be made; a program that cannot be run exits with 127.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& extraEnv = {},
               const std::vector<std::string>& unsetEnv = {}) {
    int in[2], out[2], err[2];
    // Close-on-exec, so that no other child of the test holds this one's
    // pipes open (its input would never end, its output never reach the end).
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      ClosePair(in);
      return;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
      ClosePair(in);
      ClosePair(out);
      return;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      std::string name = entry.substr(0, entry.find('='));
      bool drop = false;
      for (const auto& u : unsetEnv) drop = drop || u == name;
      for (const auto& x : extraEnv) drop = drop || x.substr(0, x.find('=')) == name;
      if (!drop) env.push_back(entry);
    }
    for (const auto& x : extraEnv) env.push_back(x);
    std::vector<char*> argv, envp;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
      // dup2 leaves the three standard streams open across exec.
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      execvpe(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    if (m_pid < 0) {
      for (int* pair : {in, out, err}) ClosePair(pair);
      return;
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    m_stdin = in[1];
    m_reader = std::thread([this, o = out[0], e = err[0]] { Collect(o, e); });
  }

  ~ChildProcess() {
    CloseStdin();
    if (m_pid > 0 && !Exited()) {
      kill(m_pid, SIGKILL);
      WaitExit(std::chrono::seconds(10));
    }
    if (m_reader.joinable()) m_reader.join();
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }

  void Write(const std::string& text) {
    if (m_stdin < 0) return;
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(m_stdin, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  void CloseStdin() {
    if (m_stdin >= 0) close(m_stdin);
    m_stdin = -1;
  }
  void Signal(int sig) {
    if (m_pid > 0) kill(m_pid, sig);
  }

  std::string Stdout() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_out;
  }
  std::string Stderr() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_err;
  }
  // WaitStdout, WaitStderr: true once that stream holds fragment.
  bool WaitStdout(const std::string& fragment,
                  std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    return WaitText(m_out, fragment, timeout);
  }
  bool WaitStderr(const std::string& fragment,
                  std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    return WaitText(m_err, fragment, timeout);
  }

  // WaitExit: the exit code, 128 + signal for a killed child, or -1 when
  // the child is still running after timeout. Once it returns a code, all
  // the child wrote has been collected. -1 at once when none was started.
  int WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    if (m_pid <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (Exited()) {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_until(hold, deadline, [&] { return m_collected; });
        return m_status;
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  static void ClosePair(int fds[2]) {
    close(fds[0]);
    close(fds[1]);
  }

  bool Exited() {
    if (m_reaped) return true;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
    m_reaped = true;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  bool WaitText(const std::string& stream, const std::string& fragment,
                std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, timeout,
                              [&] { return stream.find(fragment) != std::string::npos; });
  }

  void Collect(int out, int err) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
      if (poll(fds, 2, -1) < 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !fds[i].revents) continue;
        char chunk[4096];
        ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
        if (n <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open;
          continue;
        }
        {
          std::lock_guard<std::mutex> hold(m_lock);
          (i == 0 ? m_out : m_err).append(chunk, static_cast<std::size_t>(n));
        }
        m_changed.notify_all();
      }
    }
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_collected = true;
    }
    m_changed.notify_all();
  }

  pid_t m_pid = -1;
  int m_stdin = -1;
  bool m_reaped = false;     // test thread only
  int m_status = -1;         // test thread only
  std::mutex m_lock;         // guards m_out, m_err and m_collected
  bool m_collected = false;  // both pipes reached their end
  std::condition_variable m_changed;
  std::string m_out, m_err;
  std::thread m_reader;
};

}  // namespace zarn_test
