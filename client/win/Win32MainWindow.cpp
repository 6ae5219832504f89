#include "client/win/Win32MainWindow.h"

#include <string>

#include "client/win/resource.h"

namespace vantro {

namespace {
// Posted by a status change; the dialog redraws its lines on it.
const UINT kStatusChanged = WM_APP + 1;
}  // namespace

Win32MainWindow::~Win32MainWindow() { Destroy(); }

bool Win32MainWindow::Create(VantroStatus& status, std::function<void(DesktopWindow)> onCreated,
                             std::function<void()> onDestroy) {
  if (m_hwnd) return false;
  m_onDestroy = std::move(onDestroy);
  m_onCreated = std::move(onCreated);
  m_status = &status;
  // The object reaches the procedure through WM_INITDIALOG's lParam.
  HWND hwnd = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_VANTRO), nullptr,
                                 DialogProc, reinterpret_cast<LPARAM>(this));
  if (!hwnd) return false;
  m_hwnd = hwnd;
  ShowStatus();
  status.SetListener([hwnd] { PostMessageA(hwnd, kStatusChanged, 0, 0); });
  ShowWindow(hwnd, SW_MINIMIZE);
  return true;
}

void Win32MainWindow::ShowStatus() {
  if (!m_hwnd || m_status == nullptr) return;
  // A static control breaks lines at CR LF.
  std::string text;
  for (char c : VantroStatus::Lines(m_status->Get())) {
    if (c == '\n') text += '\r';
    text += c;
  }
  SetDlgItemTextA(m_hwnd, IDC_STATUS, text.c_str());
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
  if (m_status != nullptr) m_status->SetListener(nullptr);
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
      // Known as vantro's own before the dialog is shown.
      self = reinterpret_cast<Win32MainWindow*>(lParam);
      if (self->m_onCreated) self->m_onCreated(reinterpret_cast<DesktopWindow>(hwnd));
      HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_VANTRO));
      SendMessageA(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
      SendMessageA(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
      return 1;
    }
    case kStatusChanged:
      if (self) self->ShowStatus();
      return 1;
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
