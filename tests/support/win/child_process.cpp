#include "support/child_process.h"

#include <windows.h>

#include <cstring>

namespace zarn_test {

struct ChildProcess::System {
  HANDLE process = nullptr;
  DWORD pid = 0;
  HANDLE stdinWrite = nullptr;
  std::thread errReader;  // joined by the stdout reader before it ends
};

namespace {

// Quote: one argument as the C runtime's command-line parser reads it
// back: backslashes count only before a double quote.
std::string Quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t slashes = 0;
    while (i < arg.size() && arg[i] == '\\') {
      ++slashes;
      ++i;
    }
    if (i == arg.size()) {
      out.append(slashes * 2, '\\');
      break;
    }
    if (arg[i] == '"')
      out.append(slashes * 2 + 1, '\\');
    else
      out.append(slashes, '\\');
    out.push_back(arg[i]);
  }
  return out + "\"";
}

// WindowsPath: a build tree's absolute path as Windows sees it. A cross
// build names its programs by their Linux paths, which Wine serves as
// drive Z:.
std::string WindowsPath(const std::string& path) {
  std::string out = path;
  if (!out.empty() && out[0] == '/') out = "Z:" + out;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && _strnicmp(a.data(), b.data(), a.size()) == 0;
}

// Environment: the test's own, edited, as CreateProcess takes it (sorted
// is not required of a block passed by a program).
std::string Environment(const std::vector<std::string>& extraEnv,
                        const std::vector<std::string>& unsetEnv) {
  std::string block;
  char* all = GetEnvironmentStringsA();
  for (const char* e = all; e && *e; e += std::strlen(e) + 1) {
    std::string entry = e;
    std::string name = entry.substr(0, entry.find('=', 1));
    bool drop = false;
    for (const auto& u : unsetEnv) drop = drop || SameName(u, name);
    for (const auto& x : extraEnv) drop = drop || SameName(x.substr(0, x.find('=')), name);
    if (!drop) block += entry + '\0';
  }
  if (all) FreeEnvironmentStringsA(all);
  for (const auto& x : extraEnv) block += x + '\0';
  return block + '\0';
}

// Pipe: a pipe whose child end (read end when childReads) is inheritable.
bool Pipe(HANDLE& read, HANDLE& write, bool childReads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&read, &write, &inherit, 0)) return false;
  SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0);
  return true;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& extraEnv,
                           const std::vector<std::string>& unsetEnv)
    : m_system(new System) {
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!Pipe(inRead, inWrite, true)) return;
  if (!Pipe(outRead, outWrite, false)) {
    CloseHandle(inRead);
    CloseHandle(inWrite);
    return;
  }
  if (!Pipe(errRead, errWrite, false)) {
    for (HANDLE h : {inRead, inWrite, outRead, outWrite}) CloseHandle(h);
    return;
  }
  std::string commandLine = Quote(WindowsPath(program));
  for (const auto& a : args) commandLine += " " + Quote(a);
  std::string env = Environment(extraEnv, unsetEnv);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION info{};
  BOOL made = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, &env[0], nullptr,
                             &startup, &info);
  // The child's ends are the child's now; the output ends only once every
  // writer has closed them.
  for (HANDLE h : {inRead, outWrite, errWrite}) CloseHandle(h);
  if (!made) {
    for (HANDLE h : {inWrite, outRead, errRead}) CloseHandle(h);
    return;
  }
  CloseHandle(info.hThread);
  m_system->process = info.hProcess;
  m_system->pid = info.dwProcessId;
  m_system->stdinWrite = inWrite;
  auto drain = [this](HANDLE h, bool toStdout) {
    char chunk[4096];
    DWORD n = 0;
    bool cr = false;  // the chunk before ended in CR
    while (ReadFile(h, chunk, sizeof chunk, &n, nullptr) && n > 0) {
      // CR LF as LF, a CR split from its LF across two reads included.
      std::string text = cr ? "\r" : "";
      text.append(chunk, n);
      cr = text.back() == '\r';
      if (cr) text.pop_back();
      std::string out;
      for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
      Append(toStdout, out.data(), out.size());
    }
    if (cr) Append(toStdout, "\r", 1);
    CloseHandle(h);
  };
  m_system->errReader = std::thread(drain, errRead, false);
  m_reader = std::thread([this, drain, outRead] {
    drain(outRead, true);
    m_system->errReader.join();
    Collected();
  });
}

ChildProcess::~ChildProcess() {
  CloseStdin();
  if (m_system->process) {
    if (WaitForSingleObject(m_system->process, 0) != WAIT_OBJECT_0) {
      TerminateProcess(m_system->process, 137);
      WaitExit(std::chrono::seconds(10));
    }
  }
  if (m_reader.joinable()) m_reader.join();
  if (m_system->process) CloseHandle(m_system->process);
}

int ChildProcess::ExitCodeOf(int code) { return code; }

bool ChildProcess::Started() const { return m_system->process != nullptr; }
long ChildProcess::Pid() const { return static_cast<long>(m_system->pid); }

void ChildProcess::Write(const std::string& text) {
  if (!m_system->stdinWrite) return;
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteFile(m_system->stdinWrite, text.data() + done, static_cast<DWORD>(text.size() - done),
                   &n, nullptr) ||
        n == 0)
      return;
    done += n;
  }
}

void ChildProcess::CloseStdin() {
  if (m_system->stdinWrite) CloseHandle(m_system->stdinWrite);
  m_system->stdinWrite = nullptr;
}

void ChildProcess::Kill() {
  if (m_system->process) TerminateProcess(m_system->process, 137);
}

int ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (!m_system->process) return -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  if (WaitForSingleObject(m_system->process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
    return -1;
  DWORD code = 0;
  GetExitCodeProcess(m_system->process, &code);
  std::unique_lock<std::mutex> hold(m_lock);
  m_changed.wait_until(hold, deadline, [&] { return m_collected; });
  return static_cast<int>(code);
}

}  // namespace zarn_test
