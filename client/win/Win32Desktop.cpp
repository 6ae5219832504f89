#include "client/win/Win32Desktop.h"

#include <windows.h>

#include "platform/trace.h"

namespace vantro {

namespace {

HWND ToHwnd(DesktopWindow window) { return reinterpret_cast<HWND>(window); }

}  // namespace

DesktopWindow Win32Desktop::FindTopLevelWindow(const char* className) {
  // FindWindowA compares class names without regard to case.
  return reinterpret_cast<DesktopWindow>(FindWindowA(className, nullptr));
}

void Win32Desktop::BringForward(DesktopWindow window) {
  HWND hwnd = ToHwnd(window);
  SetFocus(hwnd);
  ShowWindow(hwnd, SW_SHOWNORMAL);
  SetForegroundWindow(hwnd);
}

unsigned char Win32Desktop::VirtualKeyOf(char c) { return LOBYTE(VkKeyScanA(c)); }

void Win32Desktop::SendKey(unsigned char virtualKey, bool down) {
  // VkKeyScanA's "no key" (low byte 0xFF) names no key to press.
  if (virtualKey == kVkNone) {
    ZarnTrace("Vantro: no key for virtual-key code 0x%02X, skipped\n", virtualKey);
    return;
  }
  keybd_event(virtualKey, 0, down ? 0 : KEYEVENTF_KEYUP, 0);
}

}  // namespace vantro
