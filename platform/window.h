/* The window-message facility under its Windows names, so that a program
 * written for Windows against the C interface (MSG, GetMessageA,
 * TranslateMessage, DispatchMessageA, PostQuitMessage...) compiles
 * unchanged on every platform. On Windows this is <windows.h> itself
 * (through platform/win32_headers.h). Elsewhere each Windows name is a type
 * name, a constant or an inline forwarder for the prefixed name of
 * platform/message_loop.h, which holds the contracts: the library itself
 * exports only the prefixed names, never a Windows one.
 *
 * ZARN_NO_WIN32_NAMES, defined before the first include, leaves the
 * Windows names out on platforms other than Windows: a program that also
 * includes headers declaring BOOL, TRUE or the like (X11's <X11/Xmd.h>,
 * for one) then uses ZarnMSG, ZarnGetMessageA, ZarnDispatchMessageA...
 *
 * C as well as C++. */
#ifndef ZARN_PLATFORM_WINDOW_H
#define ZARN_PLATFORM_WINDOW_H

#include "platform/message_loop.h"

#if !defined(_WIN32) && !defined(ZARN_NO_WIN32_NAMES)

#ifndef CALLBACK
#define CALLBACK
#endif
#ifndef WINAPI
#define WINAPI
#endif

typedef ZarnBOOL BOOL;
typedef ZarnUINT UINT;
typedef ZarnATOM ATOM;
typedef ZarnDWORD DWORD;
typedef ZarnLONG LONG;
typedef ZarnWPARAM WPARAM;
typedef ZarnLPARAM LPARAM;
typedef ZarnLRESULT LRESULT;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef ZarnHWND HWND;
typedef ZarnHINSTANCE HINSTANCE;
typedef ZarnHICON HICON;
typedef ZarnHCURSOR HCURSOR;
typedef ZarnHBRUSH HBRUSH;
typedef ZarnHMENU HMENU;
typedef ZarnWNDPROC WNDPROC;
typedef ZarnPOINT POINT;
typedef ZarnMSG MSG;
typedef ZarnMSG* LPMSG;
typedef ZarnWNDCLASSA WNDCLASSA;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define WM_NULL ZARN_WM_NULL
#define WM_DESTROY ZARN_WM_DESTROY
#define WM_CLOSE ZARN_WM_CLOSE
#define WM_QUIT ZARN_WM_QUIT
#define WM_USER ZARN_WM_USER
#define PM_NOREMOVE ZARN_PM_NOREMOVE
#define PM_REMOVE ZARN_PM_REMOVE

ZARN_INLINE ATOM RegisterClassA(const WNDCLASSA* wc) { return ZarnRegisterClassA(wc); }
ZARN_INLINE BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance) {
  return ZarnUnregisterClassA(className, instance);
}
ZARN_INLINE HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                                 int x, int y, int width, int height, HWND parent, HMENU menu,
                                 HINSTANCE instance, LPVOID param) {
  return ZarnCreateWindowExA(exStyle, className, windowName, style, x, y, width, height, parent,
                             menu, instance, param);
}
ZARN_INLINE BOOL DestroyWindow(HWND hwnd) { return ZarnDestroyWindow(hwnd); }
ZARN_INLINE BOOL IsWindow(HWND hwnd) { return ZarnIsWindow(hwnd); }
ZARN_INLINE BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return ZarnPostMessageA(hwnd, message, wParam, lParam);
}
ZARN_INLINE BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT minFilter, UINT maxFilter) {
  return ZarnGetMessageA(msg, hwnd, minFilter, maxFilter);
}
ZARN_INLINE BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT minFilter, UINT maxFilter,
                              UINT removeMsg) {
  return ZarnPeekMessageA(msg, hwnd, minFilter, maxFilter, removeMsg);
}
ZARN_INLINE BOOL TranslateMessage(const MSG* msg) { return ZarnTranslateMessage(msg); }
ZARN_INLINE LRESULT DispatchMessageA(const MSG* msg) { return ZarnDispatchMessageA(msg); }
ZARN_INLINE LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return ZarnDefWindowProcA(hwnd, message, wParam, lParam);
}
ZARN_INLINE void PostQuitMessage(int exitCode) { ZarnPostQuitMessage(exitCode); }

#endif /* !_WIN32 && !ZARN_NO_WIN32_NAMES */

#endif /* ZARN_PLATFORM_WINDOW_H */
