// MainWindow: vantro's one small window, which shows that the program runs
// and offers the way to end it.
#pragma once

#include <functional>

#include "client/Desktop.h"
#include "client/VantroStatus.h"

namespace vantro {

// MainWindow: created, run and destroyed on the main thread.
class MainWindow {
 public:
  virtual ~MainWindow() {}
  // Create: creates the window titled "Vantro" with its "Exit" button and
  // the lines of status (VantroStatus::Lines), redrawn whenever status
  // changes until the window is destroyed; it is shown minimised by the
  // time RunLoop runs. onCreated runs once with the window's handle as soon
  // as the window exists, before it can be found by its class; onDestroy
  // runs once when the window is destroyed. False when the window cannot
  // be created (the implementation tells the user why where it can).
  // status must outlive the window.
  virtual bool Create(VantroStatus& status, std::function<void(DesktopWindow)> onCreated,
                      std::function<void()> onDestroy) = 0;
  // Handle: the window, as the desktop names it; 0 before Create.
  virtual DesktopWindow Handle() const = 0;
  // RunLoop: dispatches window events until the user presses Exit, presses
  // Enter or closes the window. Escape does not end it.
  virtual void RunLoop() = 0;
  // Destroy: destroys the window, running onDestroy; nothing when it was not
  // created or is already destroyed.
  virtual void Destroy() = 0;
};

}  // namespace vantro
