// X11Desktop: the Desktop of an X server, through Xlib and the XTest
// extension.
#pragma once

#include <mutex>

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
//  - SendKey maps the virtual-key code to a keysym, the keysym to the
//    server's keycode, sends it with XTestFakeKeyEvent and flushes.
// Every operation holds the object's lock for its whole request sequence,
// so calls from several threads do not interleave requests.
class X11Desktop : public Desktop {
 public:
  // X11Desktop: connects to displayName (null: $DISPLAY). When that fails,
  // IsOpen is false, no window is ever found and no key is sent.
  explicit X11Desktop(const char* displayName = nullptr);
  ~X11Desktop() override;
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  // IsOpen: whether the display connection was made.
  bool IsOpen() const { return m_display != nullptr; }

  DesktopWindow FindTopLevelWindow(const char* className) override;
  void BringForward(DesktopWindow window) override;
  unsigned char VirtualKeyOf(char c) override;
  void SendKey(unsigned char virtualKey, bool down) override;

  // KeysymOfVirtualKey: the keysym typed by a virtual-key code (letters give
  // the lower-case keysym, the punctuation keys their US unshifted keysym);
  // 0 (NoSymbol) for a code without one. Pure function.
  static unsigned long KeysymOfVirtualKey(unsigned char virtualKey);

 private:
  bool WindowManagerRuns();

  std::mutex m_lock;  // guards the use of m_display (one request sequence at a time)
  Display* m_display;
  bool m_hasXTest = false;
};

}  // namespace vantro
