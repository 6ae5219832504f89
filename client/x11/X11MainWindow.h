// X11MainWindow: vantro's main window on an X server.
#pragma once

#include <string>

#include "client/MainWindow.h"

typedef struct _XDisplay Display;

namespace vantro {

// X11MainWindow: a small top-level window (WM_NAME "Vantro", WM_CLASS
// "vantro"/"Vantro") with three lines of status and one "Exit" button,
// asking to start iconified; it is mapped when RunLoop starts. A status
// change writes a byte to a pipe of the window's, which RunLoop waits on
// beside the display connection and answers by redrawing the lines.
// The Exit button (a click released inside it), the Enter key and the
// window manager's close request (WM_DELETE_WINDOW) end RunLoop. It owns
// its own display connection, opened by Create and closed by Destroy.
class X11MainWindow : public MainWindow {
 public:
  // X11MainWindow: displayName null means $DISPLAY.
  explicit X11MainWindow(const char* displayName = nullptr);
  ~X11MainWindow() override;
  X11MainWindow(const X11MainWindow&) = delete;
  X11MainWindow& operator=(const X11MainWindow&) = delete;

  // Create: false with a message on standard error when the display cannot
  // be opened.
  bool Create(VantroStatus& status, std::function<void(DesktopWindow)> onCreated,
              std::function<void()> onDestroy) override;
  DesktopWindow Handle() const override { return m_window; }
  void RunLoop() override;
  void Destroy() override;

 private:
  void DrawButton();
  void DrawStatus();

  std::string m_displayName;  // empty: $DISPLAY
  Display* m_display = nullptr;
  unsigned long m_window = 0;
  unsigned long m_button = 0;
  unsigned long m_deleteAtom = 0;
  unsigned long m_protocolsAtom = 0;
  bool m_buttonHeld = false;  // a click started inside the button
  std::function<void()> m_onDestroy;
  VantroStatus* m_status = nullptr;  // not owned; listened to from Create to Destroy
  int m_wake[2] = {-1, -1};          // the pipe a status change writes to
};

}  // namespace vantro
