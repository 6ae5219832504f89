// The desktop as vantro's key handler sees it: find a top-level window by
// its class, bring it forward, and play synthetic key events named by
// Windows virtual-key codes. One implementation per windowing system, plus a
// recording one for tests.
#pragma once

#include <cstdint>

namespace vantro {

// Windows virtual-key codes the handler and the desktops use. Letters and
// digits are their upper-case ASCII codes ('A' is 0x41, '0' is 0x30).
enum : unsigned char {
  kVkBack = 0x08,
  kVkTab = 0x09,
  kVkReturn = 0x0D,
  kVkShift = 0x10,
  kVkControl = 0x11,
  kVkMenu = 0x12,
  kVkEscape = 0x1B,
  kVkSpace = 0x20,
  kVkOem1 = 0xBA,       // ; :
  kVkOemPlus = 0xBB,    // = +
  kVkOemComma = 0xBC,   // , <
  kVkOemMinus = 0xBD,   // - _
  kVkOemPeriod = 0xBE,  // . >
  kVkOem2 = 0xBF,       // / ?
  kVkOem3 = 0xC0,       // ` ~
  kVkOem4 = 0xDB,       // [ {
  kVkOem5 = 0xDC,       // \ |
  kVkOem6 = 0xDD,       // ] }
  kVkOem7 = 0xDE,       // ' "
  kVkNone = 0xFF,       // the low byte of VkKeyScanA's "no key" (-1)
};

// DesktopWindow: an opaque window handle (an HWND or an X window id); 0 is
// "no window".
typedef std::uintptr_t DesktopWindow;

// Desktop: the windowing calls of the key handler. Implementations must be
// callable from several threads at once (the handler runs on the bus's
// reader threads); each call is complete in itself. Nothing throws.
class Desktop {
 public:
  virtual ~Desktop() {}
  // FindTopLevelWindow: the top-level window whose class equals className,
  // compared without regard to case; 0 when there is none.
  virtual DesktopWindow FindTopLevelWindow(const char* className) = 0;
  // BringForward: show the window normally, put it in front and give it the
  // keyboard focus. Called with 0 too, which does nothing harmful; the
  // outcome is not reported.
  virtual void BringForward(DesktopWindow window) = 0;
  // VirtualKeyOf: the virtual-key code of a character, as in the low byte of
  // VkKeyScanA (the shift state is not returned); kVkNone when the
  // keyboard has no key for it.
  virtual unsigned char VirtualKeyOf(char c) = 0;
  // SendKey: one synthetic press (down true) or release of a virtual-key
  // code, to whatever window has the keyboard focus. A code the desktop
  // cannot type is skipped.
  virtual void SendKey(unsigned char virtualKey, bool down) = 0;
};

// UsLayoutVirtualKey: the virtual-key code of a character on the US keyboard
// layout, as VkKeyScanA's low byte gives it there (letters of both cases give
// the letter's key, shifted punctuation the key it is on); kVkNone for a
// character with no key. Pure function, any thread.
unsigned char UsLayoutVirtualKey(char c);

// SameClassName: whether two window class names are equal without regard to
// ASCII case, as Windows compares them. Pure function, any thread.
bool SameClassName(const char* a, const char* b);

}  // namespace vantro
