// X11Desktop: the Desktop of an X server, through Xlib, its keyboard
// extension (XKB) and the XTest extension.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "client/Desktop.h"

typedef struct _XDisplay Display;

namespace vantro {

// InstallX11ErrorTrace: makes Xlib protocol errors (a window that went away
// between two requests, a focus change the server refused) trace lines
// instead of ending the process. Process-wide; call before the first
// request; any thread.
void InstallX11ErrorTrace();

// X11Desktop: owns its own connection to the display.
//  - A window's class is its WM_CLASS, instance or class name, compared
//    without regard to case. Under a window manager, the client window
//    inside each frame is the one looked at. Of several windows of the
//    class, a viewable one wins over an iconified one (WM_STATE set), and
//    that over an unmapped one; within each, the topmost.
//  - BringForward maps and raises the window, asks the window manager to
//    activate it (_NET_ACTIVE_WINDOW) when one runs, waits a bounded time
//    for it to be viewable and gives it the input focus.
//  - FindCharacterKey reads the keyboard map and the group in force at
//    each call (so a layout change applies at once): the keycode and level
//    whose keysym is the character's (its legacy keysym, else its Unicode
//    keysym), fewest modifiers first (none, Shift, the level-3 shift, both).
//  - SendKey maps the virtual-key code to a keysym and that to a keycode of
//    the map in force; SendLayoutKey sends the keycode it is given; both
//    with XTestFakeKeyEvent and a flush.
//  - SendUnlistedCharacter gives the character's keysym, for the moment, to
//    a spare keycode (one the map leaves without symbols), reusing one that
//    carries it already; once no key of it has been sent for
//    kSpareRestoreMs it is given back its empty map (by a thread of the
//    desktop's own, which runs while keycodes are borrowed and is joined by
//    the destructor, which gives back every keycode still borrowed). Clients
//    look a key's symbols up when they read its event, which is why a
//    borrowed keycode is not given back at once: a client held up by a
//    loaded machine reads it well after it was sent.
// Every operation holds the object's lock for its whole request sequence,
// so calls from several threads do not interleave requests.
class X11Desktop : public Desktop {
 public:
  static const unsigned kSpareRestoreMs = 1000;

  // X11Desktop: connects to displayName (null: $DISPLAY). When that fails,
  // IsOpen is false, no window is ever found and no key is sent.
  explicit X11Desktop(const char* displayName = nullptr);
  ~X11Desktop() override;
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  // IsOpen: whether the display connection was made.
  bool IsOpen() const { return m_display != nullptr; }

  DesktopWindow FindTopLevelWindow(const char* className, DesktopWindow skip) override;
  void BringForward(DesktopWindow window) override;
  bool FindCharacterKey(char32_t c, LayoutKey* key) override;
  void SendLayoutKey(unsigned code, bool down) override;
  void SendKey(unsigned char virtualKey, bool down) override;
  void SendUnlistedCharacter(char32_t c, bool down) override;

  // KeysymOfVirtualKey: the keysym typed by a virtual-key code (letters give
  // the lower-case keysym, the punctuation keys their US unshifted keysym,
  // kVkAltGr the level-3 shift); 0 (NoSymbol) for a code without one. Pure
  // function.
  static unsigned long KeysymOfVirtualKey(unsigned char virtualKey);

 private:
  // Borrowed: a spare keycode given a keysym for the moment.
  struct Borrowed {
    unsigned code;
    unsigned long keysym;
    bool down;
    std::chrono::steady_clock::time_point lastUse;
  };

  bool WindowManagerRuns();
  // LookUpKeysym: the keycode that types keysym in the map and group in
  // force, and the kShift... bits it needs; m_lock held.
  bool LookUpKeysym(unsigned long keysym, unsigned* code, unsigned* shiftState);
  // BorrowKeycode: a spare keycode carrying keysym, or 0; m_lock held.
  unsigned BorrowKeycode(unsigned long keysym);
  // GiveBack: restores the empty map of a borrowed keycode; m_lock held.
  void GiveBack(const Borrowed& borrowed);
  void RestoreLoop();

  std::mutex m_lock;  // guards the use of m_display (one request sequence at a time) and m_borrowed
  Display* m_display;
  bool m_hasXTest = false;
  std::vector<Borrowed> m_borrowed;
  std::condition_variable m_restoreWake;  // a keycode was borrowed or used, or the desktop ends
  bool m_ending = false;                  // m_lock
  bool m_restoring = false;               // m_lock: RestoreLoop runs
  std::thread m_restorer;                 // runs while keycodes are borrowed
};

}  // namespace vantro
