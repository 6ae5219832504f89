#include "platform/trace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/debug_output.h"

namespace {

// Guards the sink pair so that a sink is never called after it was replaced.
std::mutex g_sinkLock;
ZarnTraceSink g_sink = nullptr;
void* g_sinkUser = nullptr;
std::atomic<bool> g_hasSink{false};

}  // namespace

namespace zarn_platform {

bool TraceToStandardError() {
  static const bool enabled = [] {
    const char* v = std::getenv("ZARN_TRACE");
    return v && std::strcmp(v, "1") == 0;
  }();
  return enabled;
}

}  // namespace zarn_platform

void ZarnTraceV(const char* format, va_list args) {
  char buffer[4096];
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) return;  // vsnprintf cut the text at 4095 characters if needed
  zarn_platform::WriteDebugOutput(buffer);
  if (g_hasSink.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(g_sinkLock);
    if (g_sink) g_sink(buffer, g_sinkUser);
  }
}

void ZarnTrace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZarnTraceV(format, args);
  va_end(args);
}

void ZarnSetTraceSink(ZarnTraceSink sink, void* user) {
  std::lock_guard<std::mutex> hold(g_sinkLock);
  g_sink = sink;
  g_sinkUser = user;
  g_hasSink.store(sink != nullptr, std::memory_order_release);
}

void ZarnAssertFailed(const char* condition, const char* file, int line) {
  ZarnTrace("Assert (%s) failed in file %s at line %d\r\n", condition, file, line);
  zarn_platform::BreakIntoDebugger();
}
