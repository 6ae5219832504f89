// Win32Desktop: the Desktop of the Windows window manager.
#pragma once

#include "client/Desktop.h"

namespace vantro {

// Win32Desktop: FindWindowExA for the target (the skipped one passed
// over), SetFocus, ShowWindow
// (SW_SHOWNORMAL) and SetForegroundWindow to bring it forward, VkKeyScanA
// (VkKeyScanW past ASCII) for a character's key and shift state,
// keybd_event for each key event (the navigation keys as extended keys) and
// SendInput with KEYEVENTF_UNICODE for a character the layout lacks. Holds
// no state, so any thread may call it at any time; the window manager's
// results are not checked (a window that went away makes the calls no-ops).
class Win32Desktop : public Desktop {
 public:
  DesktopWindow FindTopLevelWindow(const char* className, DesktopWindow skip) override;
  void BringForward(DesktopWindow window) override;
  bool FindCharacterKey(char32_t c, LayoutKey* key) override;
  void SendLayoutKey(unsigned code, bool down) override;
  void SendKey(unsigned char virtualKey, bool down) override;
  void SendUnlistedCharacter(char32_t c, bool down) override;
};

}  // namespace vantro
