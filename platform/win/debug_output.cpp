#include "platform/debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32_headers.h"

namespace zarn_platform {

namespace {

// ZARN_TRACE=1: the lines go to standard error as well, as on POSIX, for a
// console program run without a debugger.
bool TraceEnabled() {
  static const bool enabled = [] {
    const char* v = std::getenv("ZARN_TRACE");
    return v && std::strcmp(v, "1") == 0;
  }();
  return enabled;
}

}  // namespace

// A trace line sits between a failing call and the caller's look at its
// error (WSAGetLastError is GetLastError): the line must leave it as it was,
// and OutputDebugStringA sets it.
void WriteDebugOutput(const char* text) {
  const DWORD error = GetLastError();
  OutputDebugStringA(text);
  if (TraceEnabled()) std::fputs(text, stderr);
  SetLastError(error);
}

// Without a debugger DebugBreak ends the process with an unhandled
// breakpoint; the assertion check's callers rely on carrying on.
void BreakIntoDebugger() {
  if (IsDebuggerPresent()) DebugBreak();
}

}  // namespace zarn_platform
