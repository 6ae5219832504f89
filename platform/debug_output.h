// The debugger output channel and the debugger break, per platform.
#pragma once

namespace zarn_platform {

// Writes one formatted trace text (OutputDebugStringA on Windows; standard
// error when ZARN_TRACE=1 on Linux). Thread-safe.
void WriteDebugOutput(const char* text);

// Breaks into an attached debugger (DebugBreak on Windows). On Linux only
// when a debugger is attached; otherwise it returns.
void BreakIntoDebugger();

}  // namespace zarn_platform
