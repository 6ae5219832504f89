// The desktop as vantro's key handler sees it: find a top-level window by
// its class, bring it forward, look characters up in the keyboard layout in
// force and play synthetic key events. One implementation per windowing
// system, plus a recording one for tests.
#pragma once

#include <cstdint>

namespace vantro {

// Windows virtual-key codes the handler and the desktops use for the keys
// that are not characters. Letters and digits are their upper-case ASCII
// codes ('A' is 0x41, '0' is 0x30).
enum : unsigned char {
  kVkBack = 0x08,
  kVkTab = 0x09,
  kVkReturn = 0x0D,
  kVkShift = 0x10,
  kVkControl = 0x11,
  kVkMenu = 0x12,
  kVkEscape = 0x1B,
  kVkSpace = 0x20,
  kVkPrior = 0x21,  // Page Up
  kVkNext = 0x22,   // Page Down
  kVkEnd = 0x23,
  kVkHome = 0x24,
  kVkLeft = 0x25,
  kVkUp = 0x26,
  kVkRight = 0x27,
  kVkDown = 0x28,
  kVkInsert = 0x2D,
  kVkDelete = 0x2E,
  kVkF1 = 0x70,  // F1 to F12 are 0x70 to 0x7B
  kVkF12 = 0x7B,
  kVkAltGr = 0xA5,      // the right Alt key, here the level-3 shift (AltGr)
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

// Shift-state bits of a layout key: the modifiers the key must be pressed
// with to type its character. The first three are VkKeyScanA's high byte
// (Windows types AltGr as Ctrl+Alt); kShiftAltGr is the level-3 shift of X
// layouts.
enum : unsigned {
  kShiftShift = 1,
  kShiftControl = 2,
  kShiftAlt = 4,
  kShiftAltGr = 8,
};

// LayoutKey: where the layout in force has a character. code is the
// desktop's own name of the key (Windows: the virtual-key code; X11: the
// keycode); shiftState the kShift... bits it needs.
struct LayoutKey {
  unsigned code = 0;
  unsigned shiftState = 0;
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
  // compared without regard to case, other than skip (0: none skipped); 0
  // when there is none.
  virtual DesktopWindow FindTopLevelWindow(const char* className, DesktopWindow skip) = 0;
  // BringForward: show the window normally, put it in front and give it the
  // keyboard focus. Called with 0 too, which does nothing harmful; the
  // outcome is not reported.
  virtual void BringForward(DesktopWindow window) = 0;
  // FindCharacterKey: the key that types the Unicode character c on the
  // keyboard layout in force now, with the modifiers it needs; false when
  // the layout has no key for it.
  virtual bool FindCharacterKey(char32_t c, LayoutKey* key) = 0;
  // SendLayoutKey: one press (down true) or release of a key that
  // FindCharacterKey gave, to whatever window has the keyboard focus.
  virtual void SendLayoutKey(unsigned code, bool down) = 0;
  // SendKey: one press or release of a virtual-key code (a modifier or a
  // named key). A code the desktop cannot type is skipped with a trace line.
  virtual void SendKey(unsigned char virtualKey, bool down) = 0;
  // SendUnlistedCharacter: one press or release of a key that types c,
  // which the layout lacks (a Unicode key event, or a spare key given c for
  // the moment); the modifiers held stay held. A release follows its press
  // before another character's press.
  virtual void SendUnlistedCharacter(char32_t c, bool down) = 0;
};

// UsLayoutKey: where the US keyboard layout has an ASCII character, as
// VkKeyScanA gives it there: the virtual-key code and Shift for upper-case
// letters and shifted punctuation. False for any other character. Pure
// function, any thread.
bool UsLayoutKey(char32_t c, LayoutKey* key);

// DecodeKeyCharacter: the character that text starts with, read as UTF-8;
// *length is set to the bytes it takes. A byte that starts no valid UTF-8
// sequence (an overlong form, a surrogate, past U+10FFFF, cut short) is
// taken alone as a Latin-1 character. An empty text gives 0 with length 0.
// Pure function, any thread.
char32_t DecodeKeyCharacter(const char* text, int* length);

// SameClassName: whether two window class names are equal without regard to
// ASCII case, as Windows compares them. Pure function, any thread.
bool SameClassName(const char* a, const char* b);

}  // namespace vantro
