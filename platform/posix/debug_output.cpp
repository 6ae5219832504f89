#include "platform/debug_output.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zarn_platform {

namespace {

// A tracer shows up as a non-zero TracerPid in /proc/self/status.
bool DebuggerAttached() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return false;
  char line[256];
  bool attached = false;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      attached = std::atoi(line + 10) != 0;
      break;
    }
  }
  std::fclose(f);
  return attached;
}

}  // namespace

void WriteDebugOutput(const char* text) {
  if (TraceToStandardError()) std::fputs(text, stderr);  // stdio locks the stream per call
}

void BreakIntoDebugger() {
  if (DebuggerAttached()) std::raise(SIGTRAP);
}

}  // namespace zarn_platform
