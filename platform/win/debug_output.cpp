#include "platform/debug_output.h"

#include <windows.h>

namespace zarn_platform {

void WriteDebugOutput(const char* text) { OutputDebugStringA(text); }

// Without a debugger DebugBreak ends the process with an unhandled
// breakpoint; the assertion check's callers rely on carrying on.
void BreakIntoDebugger() {
  if (IsDebuggerPresent()) DebugBreak();
}

}  // namespace zarn_platform
