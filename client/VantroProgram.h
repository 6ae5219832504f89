// RunVantro: vantro's program from its settings to its exit code, written
// once for every windowing system.
#pragma once

#include "client/Desktop.h"
#include "client/MainWindow.h"
#include "client/VantroOptions.h"

namespace vantro {

// VantroPlatform: what the program needs of the windowing system. All calls
// on the main thread.
class VantroPlatform {
 public:
  virtual ~VantroPlatform() {}
  // ShowHelp: shows the help text with its title to the user.
  virtual void ShowHelp(const char* title, const char* text) = 0;
  // ShowComplaint: tells the user about a refused option value.
  virtual void ShowComplaint(const char* text) = 0;
  // InitializeThread: the main thread's start-up that must come before the
  // window (COM where there is one); false, after telling the user, ends
  // the program with -1. UninitializeThread undoes a successful one.
  virtual bool InitializeThread() = 0;
  virtual void UninitializeThread() = 0;
  // GetDesktop, GetMainWindow: owned by the platform, alive while it is.
  virtual Desktop& GetDesktop() = 0;
  virtual MainWindow& GetMainWindow() = 0;
};

// RunVantro: shows the complaints; with help, shows it and returns 0 before
// joining the bus. Otherwise joins the bus, binds the key pattern, creates
// the main window (shown minimised) and runs it until the user ends it;
// destroying the window deletes the bus. Returns 0 after a normal end, -1
// when the thread's start-up fails or the window cannot be created.
int RunVantro(const VantroOptions& options, VantroPlatform& platform);

}  // namespace vantro
