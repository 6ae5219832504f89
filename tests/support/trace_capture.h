// Test helpers: capture the library's trace lines, and wait on conditions
// with a bounded time-out instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/trace.h"

namespace zarn_test {

// Polls pred until it holds or the time-out passes; returns the last value.
inline bool WaitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Installs itself as the trace sink for its lifetime and keeps every text.
class TraceCapture {
 public:
  TraceCapture() { ZarnSetTraceSink(&TraceCapture::Sink, this); }
  ~TraceCapture() { ZarnSetTraceSink(nullptr, nullptr); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lines;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lines.clear();
  }
  // How many captured texts contain the fragment.
  int Count(const std::string& fragment) const {
    std::lock_guard<std::mutex> hold(m_lock);
    int n = 0;
    for (const auto& l : m_lines)
      if (l.find(fragment) != std::string::npos) ++n;
    return n;
  }
  bool Contains(const std::string& fragment) const { return Count(fragment) > 0; }
  // Exactly equal to one captured text.
  bool Has(const std::string& text) const {
    std::lock_guard<std::mutex> hold(m_lock);
    for (const auto& l : m_lines)
      if (l == text) return true;
    return false;
  }
  bool WaitFor(const std::string& fragment,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const {
    return WaitUntil([&] { return Contains(fragment); }, timeout);
  }

 private:
  static void Sink(const char* text, void* user) {
    auto* self = static_cast<TraceCapture*>(user);
    std::lock_guard<std::mutex> hold(self->m_lock);
    self->m_lines.emplace_back(text);
  }
  mutable std::mutex m_lock;  // guards m_lines
  std::vector<std::string> m_lines;
};

}  // namespace zarn_test
