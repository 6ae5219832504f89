// The debugger output channel and the debugger break, per platform.
#pragma once

namespace zarn_platform {

// Writes one formatted trace text: to standard error when ZARN_TRACE=1, and
// on Windows always to the debugger (OutputDebugStringA), leaving the
// thread's last error as it was. Thread-safe.
void WriteDebugOutput(const char* text);

// TraceToStandardError: whether ZARN_TRACE=1 was set when first asked
// (read once; the same answer for the process's life). Thread-safe.
bool TraceToStandardError();

// Breaks into an attached debugger (DebugBreak on Windows). On Linux only
// when a debugger is attached; otherwise it returns.
void BreakIntoDebugger();

}  // namespace zarn_platform
