// Win32MainWindow: vantro's main window on Windows, dialog 101 of the
// program's resources.
#pragma once

#include <windows.h>

#include <functional>

#include "client/MainWindow.h"

namespace vantro {

// Win32MainWindow: the modeless dialog 101 ("Vantro", the status lines in
// control IDC_STATUS, one "&Exit" button IDOK) with icon group 102, shown
// minimised. A status change posts WM_APP + 1 to the dialog, which then
// sets the lines anew. Exit and Enter (IDOK) and the
// close box or Alt+F4 (SC_CLOSE) post the quit request that ends RunLoop;
// Escape does not. Destroying the dialog runs onDestroy from its
// WM_DESTROY. All calls on the thread that calls Create; the resources come
// from the program's own module (the .exe). One window per object.
class Win32MainWindow : public MainWindow {
 public:
  Win32MainWindow() = default;
  // ~Win32MainWindow: destroys the dialog if it still exists.
  ~Win32MainWindow() override;
  Win32MainWindow(const Win32MainWindow&) = delete;
  Win32MainWindow& operator=(const Win32MainWindow&) = delete;

  // Create: CreateDialogParamA with no owner, then ShowWindow(SW_MINIMIZE);
  // false when the dialog cannot be created.
  bool Create(VantroStatus& status, std::function<void(DesktopWindow)> onCreated,
              std::function<void()> onDestroy) override;
  DesktopWindow Handle() const override { return reinterpret_cast<DesktopWindow>(m_hwnd); }
  // RunLoop: GetMessageA (any window, any message) until the quit request;
  // a message that IsDialogMessageA does not take goes through
  // TranslateMessage and DispatchMessageA.
  void RunLoop() override;
  // Destroy: DestroyWindow; its WM_DESTROY runs onDestroy.
  void Destroy() override;

  // Dialog: the dialog, null before Create and after Destroy.
  HWND Dialog() const { return m_hwnd; }
  // ExitCode: the code the quit request carried, once RunLoop returned.
  int ExitCode() const { return m_exitCode; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void ShowStatus();

  HWND m_hwnd = nullptr;
  std::function<void()> m_onDestroy;
  std::function<void(DesktopWindow)> m_onCreated;
  int m_exitCode = 0;
  VantroStatus* m_status = nullptr;  // not owned; listened to from Create to Destroy
};

}  // namespace vantro
