#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

extern "C" char** environ;

namespace zarn_test {

struct ChildProcess::System {
  pid_t pid = -1;
  int stdinFd = -1;
  bool reaped = false;  // test thread only
  int status = -1;      // test thread only

  bool Exited() {
    if (reaped) return true;
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) != pid) return false;
    reaped = true;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
  }
};

namespace {

void ClosePair(int fds[2]) {
  close(fds[0]);
  close(fds[1]);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& extraEnv,
                           const std::vector<std::string>& unsetEnv)
    : m_system(new System) {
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
  pid_t pid = fork();
  if (pid == 0) {
    // dup2 leaves the three standard streams open across exec.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execvpe(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (pid < 0) {
    for (int* pair : {in, out, err}) ClosePair(pair);
    return;
  }
  m_system->pid = pid;
  close(in[0]);
  close(out[1]);
  close(err[1]);
  m_system->stdinFd = in[1];
  m_reader = std::thread([this, o = out[0], e = err[0]] {
    pollfd fds[2] = {{o, POLLIN, 0}, {e, POLLIN, 0}};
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
        Append(i == 0, chunk, static_cast<std::size_t>(n));
      }
    }
    Collected();
  });
}

ChildProcess::~ChildProcess() {
  CloseStdin();
  if (m_system->pid > 0 && !m_system->Exited()) {
    kill(m_system->pid, SIGKILL);
    WaitExit(std::chrono::seconds(10));
  }
  if (m_reader.joinable()) m_reader.join();
}

int ChildProcess::ExitCodeOf(int code) { return code & 0xff; }

bool ChildProcess::Started() const { return m_system->pid > 0; }
long ChildProcess::Pid() const { return m_system->pid > 0 ? m_system->pid : 0; }

void ChildProcess::Write(const std::string& text) {
  if (m_system->stdinFd < 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(m_system->stdinFd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void ChildProcess::CloseStdin() {
  if (m_system->stdinFd >= 0) close(m_system->stdinFd);
  m_system->stdinFd = -1;
}

void ChildProcess::Kill() { Signal(SIGKILL); }

void ChildProcess::Signal(int sig) {
  if (m_system->pid > 0) kill(m_system->pid, sig);
}

int ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (m_system->pid <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (m_system->Exited()) {
      std::unique_lock<std::mutex> hold(m_lock);
      m_changed.wait_until(hold, deadline, [&] { return m_collected; });
      return m_system->status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace zarn_test
