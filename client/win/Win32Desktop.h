// Win32Desktop: the Desktop of the Windows window manager.
#pragma once

#include "client/Desktop.h"

namespace vantro {

// Win32Desktop: FindWindowA for the target, SetFocus, ShowWindow
// (SW_SHOWNORMAL) and SetForegroundWindow to bring it forward, VkKeyScanA's
// low byte for a character's key, and keybd_event for each key event. Holds
// no state, so any thread may call it at any time; the window manager's
// results are not checked (a window that went away makes the calls no-ops).
class Win32Desktop : public Desktop {
 public:
  DesktopWindow FindTopLevelWindow(const char* className) override;
  void BringForward(DesktopWindow window) override;
  unsigned char VirtualKeyOf(char c) override;
  void SendKey(unsigned char virtualKey, bool down) override;
};

}  // namespace vantro
