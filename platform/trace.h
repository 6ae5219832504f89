// The library's one diagnostic output, and its assertion check.
//
// ZarnTrace formats a printf-style text of at most 4095 characters into a
// fixed 4096-byte buffer (longer output is cut) and writes it to the
// debugger output channel. On Windows that is OutputDebugStringA; on Linux,
// which has none, each line goes to standard error when the environment
// variable ZARN_TRACE is 1, and nowhere otherwise. Callable from any thread.
//
// ZarnSetTraceSink installs an in-process hook that receives every traced
// text as well (tests use it to assert exact texts). The sink runs on the
// tracing thread, must not trace itself and must be thread-safe; pass null
// to remove it. Returns the previous sink.
#pragma once

#include <cstdarg>

#include "platform/export.h"

extern "C" {
typedef void (*ZarnTraceSink)(const char* text, void* user);
}

ZARN_EXPORT void ZarnTrace(const char* format, ...) ZARN_PRINTF(1, 2);
ZARN_EXPORT void ZarnTraceV(const char* format, va_list args);
ZARN_EXPORT void ZarnSetTraceSink(ZarnTraceSink sink, void* user);

// Reports a failed internal check: writes
// "Assert (%s) failed in file %s at line %d\r\n" through ZarnTrace, then
// breaks into the debugger. On Linux it breaks only when a debugger is
// attached and otherwise carries on, since the checks guard against misuse
// and the caller goes on as the check's site documents.
ZARN_EXPORT void ZarnAssertFailed(const char* condition, const char* file, int line);

#define ZARN_ASSERT(cond)                                     \
  do {                                                        \
    if (!(cond)) ZarnAssertFailed(#cond, __FILE__, __LINE__); \
  } while (0)

// Same, with the condition text given literally (the texts the library
// reports are fixed and need not be the C++ spelling of the test).
#define ZARN_ASSERT_TEXT(cond, text)                         \
  do {                                                       \
    if (!(cond)) ZarnAssertFailed(text, __FILE__, __LINE__); \
  } while (0)
