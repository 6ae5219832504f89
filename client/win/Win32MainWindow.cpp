#include "client/win/Win32MainWindow.h"

#include "client/win/resource.h"

namespace vantro {

Win32MainWindow::~Win32MainWindow() { Destroy(); }

bool Win32MainWindow::Create(std::function<void()> onDestroy) {
  if (m_hwnd) return false;
  m_onDestroy = std::move(onDestroy);
  // The object reaches the procedure through WM_INITDIALOG's lParam.
  HWND hwnd = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_VANTRO), nullptr,
                                 DialogProc, reinterpret_cast<LPARAM>(this));
  if (!hwnd) return false;
  m_hwnd = hwnd;
  ShowWindow(hwnd, SW_MINIMIZE);
  return true;
}

void Win32MainWindow::RunLoop() {
  MSG msg;
  BOOL got;
  // GetMessageA gives -1 on a bad argument, which cannot happen here; it
  // ends the loop like the quit request rather than spinning.
  while ((got = GetMessageA(&msg, nullptr, 0, 0)) > 0) {
    if (m_hwnd && IsDialogMessageA(m_hwnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  m_exitCode = got == 0 ? static_cast<int>(msg.wParam) : -1;
}

void Win32MainWindow::Destroy() {
  if (!m_hwnd) return;
  HWND hwnd = m_hwnd;
  DestroyWindow(hwnd);  // WM_DESTROY runs onDestroy and forgets the handle
  m_hwnd = nullptr;
}

INT_PTR CALLBACK Win32MainWindow::DialogProc(HWND hwnd, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  auto* self = reinterpret_cast<Win32MainWindow*>(GetWindowLongPtrA(hwnd, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
      HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_VANTRO));
      SendMessageA(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
      SendMessageA(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
      return 1;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {  // the Exit button or the Enter key
        PostQuitMessage(0);
        return 1;
      }
      return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_SYSCOMMAND:
      // The low four bits of a system command are the system's own.
      if ((wParam & 0xFFF0) == SC_CLOSE) {  // the close box or Alt+F4
        PostQuitMessage(0);
        return 1;
      }
      return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_DESTROY:
      if (self) {
        self->m_hwnd = nullptr;
        if (self->m_onDestroy) {
          auto onDestroy = std::move(self->m_onDestroy);
          self->m_onDestroy = nullptr;
          onDestroy();
        }
      }
      return 1;
    default:
      return 0;
  }
}

}  // namespace vantro
