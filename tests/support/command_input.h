// Test helper: the commands a parent process writes, one per line, to the
// standard input of a child program of the tests or benchmarks (the chaos
// and mesh nodes).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace zarn_test {

// CommandInput: reads standard input on a thread of its own, so that the
// program can wait for its next command under a deadline. Owned by the
// program's main thread.
class CommandInput {
 public:
  enum Result { kCommand, kEnded, kTimedOut };

  // CommandInput: starts the reading thread.
  CommandInput() : m_reader([this] { Read(); }) {}
  // ~CommandInput: joins the reader once the input has ended; otherwise
  // the reader is still blocked in read() and is left to the process's
  // exit (such a program ends with std::_Exit).
  ~CommandInput() {
    bool ended;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      ended = m_ended;
    }
    if (ended)
      m_reader.join();
    else
      m_reader.detach();
  }
  CommandInput(const CommandInput&) = delete;
  CommandInput& operator=(const CommandInput&) = delete;

  // Next: the next command line into command (kCommand); kEnded once the
  // input has ended and every line was taken; kTimedOut at deadline.
  Result Next(std::chrono::steady_clock::time_point deadline, std::string& command) {
    std::unique_lock<std::mutex> hold(m_lock);
    if (!m_arrived.wait_until(hold, deadline, [&] { return m_ended || !m_lines.empty(); }))
      return kTimedOut;
    if (m_lines.empty()) return kEnded;
    command = std::move(m_lines.front());
    m_lines.pop_front();
    return kCommand;
  }

 private:
  void Read() {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::lock_guard<std::mutex> hold(m_lock);
      m_lines.push_back(line);
      m_arrived.notify_all();
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_ended = true;
    m_arrived.notify_all();
  }

  std::mutex m_lock;  // guards m_lines and m_ended
  std::condition_variable m_arrived;
  std::deque<std::string> m_lines;
  bool m_ended = false;
  std::thread m_reader;  // last: starts once the members above exist
};

}  // namespace zarn_test
