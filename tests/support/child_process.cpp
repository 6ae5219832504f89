#include "support/child_process.h"

namespace zarn_test {

std::string ChildProcess::Stdout() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_out;
}

std::string ChildProcess::Stderr() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_err;
}

std::vector<std::string> ChildProcess::StdoutLines() {
  std::vector<std::string> lines;
  const std::string out = Stdout();
  for (size_t from = 0, lf; (lf = out.find('\n', from)) != std::string::npos; from = lf + 1)
    lines.push_back(out.substr(from, lf - from));
  return lines;
}

bool ChildProcess::WaitStdout(const std::string& fragment, std::chrono::milliseconds timeout) {
  return WaitText(m_out, fragment, timeout);
}

bool ChildProcess::WaitStderr(const std::string& fragment, std::chrono::milliseconds timeout) {
  return WaitText(m_err, fragment, timeout);
}

bool ChildProcess::WaitText(const std::string& stream, const std::string& fragment,
                            std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(m_lock);
  return m_changed.wait_for(hold, timeout,
                            [&] { return stream.find(fragment) != std::string::npos; });
}

void ChildProcess::Append(bool toStdout, const char* bytes, std::size_t n) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    (toStdout ? m_out : m_err).append(bytes, n);
  }
  m_changed.notify_all();
}

void ChildProcess::Collected() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_collected = true;
  }
  m_changed.notify_all();
}

}  // namespace zarn_test
