#include "client/win/Win32Desktop.h"

#include <windows.h>

#include "platform/trace.h"

namespace vantro {

namespace {

HWND ToHwnd(DesktopWindow window) { return reinterpret_cast<HWND>(window); }

// The keys that sit apart from the numeric keypad, which Windows tells from
// the keypad's by the extended flag.
bool IsExtendedKey(unsigned char vk) {
  return (vk >= VK_PRIOR && vk <= VK_DOWN) || vk == VK_INSERT || vk == VK_DELETE || vk == VK_RMENU;
}

}  // namespace

DesktopWindow Win32Desktop::FindTopLevelWindow(const char* className, DesktopWindow skip) {
  // FindWindowExA compares class names without regard to case.
  HWND window = nullptr;
  while ((window = FindWindowExA(nullptr, window, className, nullptr)) != nullptr)
    if (window != ToHwnd(skip)) return reinterpret_cast<DesktopWindow>(window);
  return 0;
}

void Win32Desktop::BringForward(DesktopWindow window) {
  HWND hwnd = ToHwnd(window);
  SetFocus(hwnd);
  ShowWindow(hwnd, SW_SHOWNORMAL);
  SetForegroundWindow(hwnd);
}

bool Win32Desktop::FindCharacterKey(char32_t c, LayoutKey* key) {
  if (c == 0 || c > 0xFFFF) return false;
  const SHORT scan =
      c < 0x80 ? VkKeyScanA(static_cast<char>(c)) : VkKeyScanW(static_cast<WCHAR>(c));
  if (scan == -1 || LOBYTE(scan) == 0xFF) return false;
  key->code = LOBYTE(scan);
  key->shiftState = HIBYTE(scan) & (kShiftShift | kShiftControl | kShiftAlt);
  return true;
}

void Win32Desktop::SendLayoutKey(unsigned code, bool down) {
  keybd_event(static_cast<BYTE>(code), 0, down ? 0 : KEYEVENTF_KEYUP, 0);
}

void Win32Desktop::SendKey(unsigned char virtualKey, bool down) {
  // VkKeyScanA's "no key" (low byte 0xFF) names no key to press.
  if (virtualKey == kVkNone) {
    ZarnTrace("Vantro: no key for virtual-key code 0x%02X, skipped\n", virtualKey);
    return;
  }
  DWORD flags = down ? 0 : KEYEVENTF_KEYUP;
  if (IsExtendedKey(virtualKey)) flags |= KEYEVENTF_EXTENDEDKEY;
  keybd_event(virtualKey, 0, flags, 0);
}

void Win32Desktop::SendUnlistedCharacter(char32_t c, bool down) {
  // One UTF-16 unit per event; a character past U+FFFF is a surrogate pair.
  WCHAR units[2];
  int count = 1;
  if (c > 0xFFFF) {
    const char32_t v = c - 0x10000;
    units[0] = static_cast<WCHAR>(0xD800 + (v >> 10));
    units[1] = static_cast<WCHAR>(0xDC00 + (v & 0x3FF));
    count = 2;
  } else {
    units[0] = static_cast<WCHAR>(c);
  }
  INPUT inputs[2] = {};
  for (int i = 0; i < count; ++i) {
    inputs[i].type = INPUT_KEYBOARD;
    inputs[i].ki.wVk = 0;
    inputs[i].ki.wScan = units[i];
    inputs[i].ki.dwFlags = KEYEVENTF_UNICODE | (down ? 0 : KEYEVENTF_KEYUP);
  }
  if (SendInput(static_cast<UINT>(count), inputs, sizeof(INPUT)) != static_cast<UINT>(count))
    ZarnTrace("Vantro: SendInput refused character U+%04X\n", static_cast<unsigned>(c));
}

}  // namespace vantro
