// MainWindow: vantro's one small window, which shows that the program runs
// and offers the way to end it.
#pragma once

#include <functional>

namespace vantro {

// MainWindow: created, run and destroyed on the main thread.
class MainWindow {
 public:
  virtual ~MainWindow() {}
  // Create: creates the window titled "Vantro" with its "Exit" button and
  // shows it minimised. onDestroy runs once when the window is destroyed.
  // False when the window cannot be created (the implementation tells the
  // user why where it can).
  virtual bool Create(std::function<void()> onDestroy) = 0;
  // RunLoop: dispatches window events until the user presses Exit, presses
  // Enter or closes the window. Escape does not end it.
  virtual void RunLoop() = 0;
  // Destroy: destroys the window, running onDestroy; nothing when it was not
  // created or is already destroyed.
  virtual void Destroy() = 0;
};

}  // namespace vantro
