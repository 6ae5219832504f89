#include "platform/debug_output.h"

#include <cstdio>

#include "platform/win32_headers.h"

namespace zarn_platform {

// A trace line sits between a failing call and the caller's look at its
// error (WSAGetLastError is GetLastError): the line must leave it as it was,
// and OutputDebugStringA sets it.
void WriteDebugOutput(const char* text) {
  const DWORD error = GetLastError();
  OutputDebugStringA(text);
  if (TraceToStandardError()) std::fputs(text, stderr);
  SetLastError(error);
}

// Without a debugger DebugBreak ends the process with an unhandled
// breakpoint; the assertion check's callers rely on carrying on.
void BreakIntoDebugger() {
  if (IsDebuggerPresent()) DebugBreak();
}

}  // namespace zarn_platform
