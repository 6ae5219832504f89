// The console control handler of platform/console/win.cpp by name, so that
// a test can hand it the events no program can send: a console closing, a
// log-off, a shutdown, and (under Wine, which delivers Ctrl+C alone)
// Ctrl+Break.
#pragma once

#include <windows.h>

namespace zarn_platform {

// ConsoleControl: one control event (CTRL_C_EVENT ... CTRL_SHUTDOWN_EVENT),
// on the system's control thread; ConsoleStopWaiter installs it with
// SetConsoleCtrlHandler. While a waiter lives it calls the waiter's onStop
// and returns TRUE; for a closing console, a log-off or a shutdown only
// once the waiter's destructor ran, or after 4 s. With no waiter: TRUE for
// Ctrl+C and Ctrl+Break (ignored, as POSIX leaves the signals blocked),
// FALSE for the others (the system's default: the process ends).
BOOL WINAPI ConsoleControl(DWORD type);

}  // namespace zarn_platform
