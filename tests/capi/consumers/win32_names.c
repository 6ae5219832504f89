/* A C program written for Windows against the C interface: the Windows
 * names of the message loop, unchanged. Run, it posts itself a message
 * and a quit request and checks both come out in order. */
#include <zarn/ZarnC.h>

int main(void) {
  MSG msg;
  BOOL got;
  int seen = 0;
  if (!PostMessageA(NULL, WM_USER + 7, 11, 0)) return 1;
  PostQuitMessage(5);
  while ((got = GetMessageA(&msg, NULL, 0, 0)) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    seen = msg.message == WM_USER + 7 && msg.wParam == 11;
  }
  return got == FALSE && seen && msg.wParam == 5 ? 0 : 1;
}
