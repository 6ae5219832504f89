/* The C interface beside X11's headers, whose BOOL (from <X11/Xmd.h>) is
 * not the Windows one: with ZARN_NO_WIN32_NAMES the message loop is run
 * under its prefixed names. Compiled as C99 and as C++. Built without
 * ZARN_NO_WIN32_NAMES it must fail (X11_CLASH), which shows the clash is
 * real. */
#include <X11/Xlib.h>
#include <X11/Xmd.h>
#ifndef X11_CLASH
#define ZARN_NO_WIN32_NAMES
#endif
#include <zarn/ZarnC.h>

static int g_seen = 0;

static void OnAny(ZarnApplication* peer, void* user, int argc, const char** argv) {
  (void)peer;
  (void)user;
  (void)argc;
  (void)argv;
  g_seen = 1;
}

int main(void) {
  ZarnMSG msg;
  BOOL x = 1; /* X11's */
  if (!ZarnInit("X11Consumer", "")) return 1;
  if (ZarnBindMsg(OnAny, &x, "^x11 (.*)$") != 0) return 1;
  ZarnPostQuitMessage(3);
  while (ZarnGetMessageA(&msg, NULL, 0, 0) > 0) {
    ZarnTranslateMessage(&msg);
    ZarnDispatchMessageA(&msg);
  }
  return msg.message == ZARN_WM_QUIT && msg.wParam == 3 && !g_seen ? 0 : 1;
}
