/* The message loop of a thread, under the library's own names, for every
 * platform and for C as well as C++. A synchronous bus runs its callbacks
 * from the message loop of the thread that created it: that thread gets
 * messages and dispatches them, or lets an outside event loop (poll, GTK,
 * Qt, libuv) wait on ZarnGetMessageQueueDescriptor and call
 * ZarnDispatchPendingMessages.
 *
 * Every name here starts with Zarn (ZARN_ for constants) and stands for the
 * Windows name after the prefix: ZarnGetMessageA is GetMessageA, ZarnMSG is
 * MSG, ZARN_WM_QUIT is WM_QUIT. On Windows they are the system's own (inline
 * forwarders and type names). Elsewhere the library implements them over
 * threads, with the Windows signatures and these rules:
 *
 *   - every thread has one queue of its own, made when it first needs it;
 *   - posted messages come out in the order they were posted; WM_QUIT comes
 *     out only when no other posted message waits;
 *   - windows are hidden (nothing is ever shown), each owned by the thread
 *     that created it; its procedure runs only on that thread, inside
 *     ZarnDispatchMessageA (and, for WM_DESTROY, inside ZarnDestroyWindow);
 *   - handles are never reused: a destroyed window's handle is invalid, so
 *     posting to it fails and never touches freed memory, and messages
 *     still queued for it are discarded; when a thread ends, its windows
 *     are destroyed without WM_DESTROY.
 *
 * None of these names clashes with a program's own or another library's
 * (X11's BOOL, for one). <zarn/ZarnC.h> adds the Windows names themselves
 * on top (platform/window.h), unless ZARN_NO_WIN32_NAMES is defined. */
#ifndef ZARN_PLATFORM_MESSAGE_LOOP_H
#define ZARN_PLATFORM_MESSAGE_LOOP_H

#include "platform/export.h"

/* ZARN_INLINE: a forwarder in a header, with no symbol of its own. */
#define ZARN_INLINE static inline

#if defined(_WIN32)

#include "platform/win32_headers.h"

#define ZARN_CALLBACK CALLBACK

typedef BOOL ZarnBOOL;
typedef UINT ZarnUINT;
typedef ATOM ZarnATOM;
typedef DWORD ZarnDWORD;
typedef LONG ZarnLONG;
typedef WPARAM ZarnWPARAM;
typedef LPARAM ZarnLPARAM;
typedef LRESULT ZarnLRESULT;
typedef HWND ZarnHWND;
typedef HINSTANCE ZarnHINSTANCE;
typedef HMENU ZarnHMENU;
typedef WNDPROC ZarnWNDPROC;
typedef POINT ZarnPOINT;
typedef MSG ZarnMSG;
typedef WNDCLASSA ZarnWNDCLASSA;

#define ZARN_WM_NULL WM_NULL
#define ZARN_WM_DESTROY WM_DESTROY
#define ZARN_WM_CLOSE WM_CLOSE
#define ZARN_WM_QUIT WM_QUIT
#define ZARN_WM_USER WM_USER
#define ZARN_PM_NOREMOVE PM_NOREMOVE
#define ZARN_PM_REMOVE PM_REMOVE

ZARN_INLINE ZarnATOM ZarnRegisterClassA(const ZarnWNDCLASSA* wc) { return RegisterClassA(wc); }
ZARN_INLINE ZarnBOOL ZarnUnregisterClassA(const char* className, ZarnHINSTANCE instance) {
  return UnregisterClassA(className, instance);
}
ZARN_INLINE ZarnHWND ZarnCreateWindowExA(ZarnDWORD exStyle, const char* className,
                                         const char* windowName, ZarnDWORD style, int x, int y,
                                         int width, int height, ZarnHWND parent, ZarnHMENU menu,
                                         ZarnHINSTANCE instance, void* param) {
  return CreateWindowExA(exStyle, className, windowName, style, x, y, width, height, parent, menu,
                         instance, param);
}
ZARN_INLINE ZarnBOOL ZarnDestroyWindow(ZarnHWND hwnd) { return DestroyWindow(hwnd); }
ZARN_INLINE ZarnBOOL ZarnIsWindow(ZarnHWND hwnd) { return IsWindow(hwnd); }
ZARN_INLINE ZarnBOOL ZarnPostMessageA(ZarnHWND hwnd, ZarnUINT message, ZarnWPARAM wParam,
                                      ZarnLPARAM lParam) {
  return PostMessageA(hwnd, message, wParam, lParam);
}
ZARN_INLINE ZarnBOOL ZarnGetMessageA(ZarnMSG* msg, ZarnHWND hwnd, ZarnUINT minFilter,
                                     ZarnUINT maxFilter) {
  return GetMessageA(msg, hwnd, minFilter, maxFilter);
}
ZARN_INLINE ZarnBOOL ZarnPeekMessageA(ZarnMSG* msg, ZarnHWND hwnd, ZarnUINT minFilter,
                                      ZarnUINT maxFilter, ZarnUINT removeMsg) {
  return PeekMessageA(msg, hwnd, minFilter, maxFilter, removeMsg);
}
ZARN_INLINE ZarnBOOL ZarnTranslateMessage(const ZarnMSG* msg) { return TranslateMessage(msg); }
ZARN_INLINE ZarnLRESULT ZarnDispatchMessageA(const ZarnMSG* msg) { return DispatchMessageA(msg); }
ZARN_INLINE ZarnLRESULT ZarnDefWindowProcA(ZarnHWND hwnd, ZarnUINT message, ZarnWPARAM wParam,
                                           ZarnLPARAM lParam) {
  return DefWindowProcA(hwnd, message, wParam, lParam);
}
ZARN_INLINE void ZarnPostQuitMessage(int exitCode) { PostQuitMessage(exitCode); }

#else /* not _WIN32 */

#include <stddef.h> /* NULL, as <windows.h> gives it */
#include <stdint.h>

#define ZARN_CALLBACK

typedef int ZarnBOOL;
typedef unsigned int ZarnUINT;
typedef unsigned short ZarnATOM;
typedef unsigned long ZarnDWORD;
typedef long ZarnLONG;
typedef uintptr_t ZarnWPARAM;
typedef intptr_t ZarnLPARAM;
typedef intptr_t ZarnLRESULT;
typedef struct ZarnWindowHandle_* ZarnHWND;
typedef struct ZarnInstanceHandle_* ZarnHINSTANCE;
typedef struct ZarnIconHandle_* ZarnHICON;
typedef ZarnHICON ZarnHCURSOR;
typedef struct ZarnBrushHandle_* ZarnHBRUSH;
typedef struct ZarnMenuHandle_* ZarnHMENU;

typedef ZarnLRESULT (*ZarnWNDPROC)(ZarnHWND, ZarnUINT, ZarnWPARAM, ZarnLPARAM);

typedef struct ZarnPOINT {
  ZarnLONG x;
  ZarnLONG y;
} ZarnPOINT;

typedef struct ZarnMSG {
  ZarnHWND hwnd;
  ZarnUINT message;
  ZarnWPARAM wParam;
  ZarnLPARAM lParam;
  ZarnDWORD time; /* milliseconds of a monotonic clock when posted */
  ZarnPOINT pt;   /* always 0, 0: there is no pointer */
} ZarnMSG;

typedef struct ZarnWNDCLASSA {
  ZarnUINT style;
  ZarnWNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  ZarnHINSTANCE hInstance;
  ZarnHICON hIcon;
  ZarnHCURSOR hCursor;
  ZarnHBRUSH hbrBackground;
  const char* lpszMenuName;
  const char* lpszClassName;
} ZarnWNDCLASSA;

#define ZARN_WM_NULL 0x0000
#define ZARN_WM_DESTROY 0x0002
#define ZARN_WM_CLOSE 0x0010
#define ZARN_WM_QUIT 0x0012
#define ZARN_WM_USER 0x0400

#define ZARN_PM_NOREMOVE 0x0000
#define ZARN_PM_REMOVE 0x0001

#ifdef __cplusplus
extern "C" {
#endif

/* ZarnRegisterClassA: adds a window class to the process's table. Any
 * thread. Returns a non-zero atom; 0 when the class pointer, its name or
 * its procedure is null, or a class of that name is already registered.
 * Only the name and the procedure are used. */
ZARN_EXPORT ZarnATOM ZarnRegisterClassA(const ZarnWNDCLASSA* wc);

/* ZarnUnregisterClassA: removes a class. Any thread. Returns 0 when there
 * is no class of that name or a window of it still exists. */
ZARN_EXPORT ZarnBOOL ZarnUnregisterClassA(const char* className, ZarnHINSTANCE instance);

/* ZarnCreateWindowExA: creates a hidden window of a registered class,
 * owned by the calling thread (whose queue receives its messages). Only the
 * class name is used; no creation message is sent. Returns null when the
 * class is not registered (or memory runs out). */
ZARN_EXPORT ZarnHWND ZarnCreateWindowExA(ZarnDWORD exStyle, const char* className,
                                         const char* windowName, ZarnDWORD style, int x, int y,
                                         int width, int height, ZarnHWND parent, ZarnHMENU menu,
                                         ZarnHINSTANCE instance, void* param);

/* ZarnDestroyWindow: on the owning thread only: sends WM_DESTROY to the
 * window's procedure, then invalidates the handle and discards the messages
 * queued for it. Returns 0 for an invalid handle or another thread's
 * window. */
ZARN_EXPORT ZarnBOOL ZarnDestroyWindow(ZarnHWND hwnd);

/* ZarnIsWindow: whether the handle names a window that exists. Any
 * thread. */
ZARN_EXPORT ZarnBOOL ZarnIsWindow(ZarnHWND hwnd);

/* ZarnPostMessageA: appends a message to the queue of the window's thread,
 * or of the calling thread when hwnd is null, and returns at once. Any
 * thread. Returns 0 when the window does not exist (or no longer does) or
 * its queue already holds 10000 messages. */
ZARN_EXPORT ZarnBOOL ZarnPostMessageA(ZarnHWND hwnd, ZarnUINT message, ZarnWPARAM wParam,
                                      ZarnLPARAM lParam);

/* ZarnGetMessageA: waits until the calling thread's queue holds a message
 * that passes the filters and removes it into *msg. hwnd null takes every
 * message, (ZarnHWND)-1 only those posted with a null window, another
 * handle only that window's; minFilter and maxFilter both 0 take every
 * number, otherwise only those from minFilter to maxFilter. Returns
 * non-zero for a message, 0 for WM_QUIT (msg->wParam holds the exit code),
 * -1 when msg is null or hwnd is not a window of this thread. */
ZARN_EXPORT ZarnBOOL ZarnGetMessageA(ZarnMSG* msg, ZarnHWND hwnd, ZarnUINT minFilter,
                                     ZarnUINT maxFilter);

/* ZarnPeekMessageA: as ZarnGetMessageA, but never waits; removes the
 * message only with ZARN_PM_REMOVE. Returns non-zero when a message was
 * found, WM_QUIT included. */
ZARN_EXPORT ZarnBOOL ZarnPeekMessageA(ZarnMSG* msg, ZarnHWND hwnd, ZarnUINT minFilter,
                                      ZarnUINT maxFilter, ZarnUINT removeMsg);

/* ZarnTranslateMessage: there are no keyboard messages to translate;
 * returns 0. Present so that the usual loop compiles unchanged. */
ZARN_EXPORT ZarnBOOL ZarnTranslateMessage(const ZarnMSG* msg);

/* ZarnDispatchMessageA: calls the procedure of msg->hwnd with the message
 * and returns its result. Does nothing (returns 0) for a null msg, a
 * message without window, a window that no longer exists or one of another
 * thread. */
ZARN_EXPORT ZarnLRESULT ZarnDispatchMessageA(const ZarnMSG* msg);

/* ZarnDefWindowProcA: the default handling: WM_CLOSE destroys the window;
 * everything else is ignored. Returns 0. Window's thread. */
ZARN_EXPORT ZarnLRESULT ZarnDefWindowProcA(ZarnHWND hwnd, ZarnUINT message, ZarnWPARAM wParam,
                                           ZarnLPARAM lParam);

/* ZarnPostQuitMessage: asks the calling thread's loop to end: its next
 * ZarnGetMessageA, once no other posted message waits, returns 0. */
ZARN_EXPORT void ZarnPostQuitMessage(int exitCode);

#ifdef __cplusplus
}
#endif

#endif /* _WIN32 */

#ifdef __cplusplus
extern "C" {
#endif

/* ZarnGetMessageQueueDescriptor: a file descriptor that is readable exactly
 * while the calling thread's queue holds a message (WM_QUIT included), for
 * an event loop that waits with poll, select or the like. The descriptor
 * belongs to the library: never read, write or close it; it stays the same
 * for the thread's life. Returns -1 when the system has no descriptor to
 * give (on Windows: wait with MsgWaitForMultipleObjects instead). */
ZARN_EXPORT int ZarnGetMessageQueueDescriptor(void);

/* ZarnDispatchPendingMessages: without waiting, removes and dispatches the
 * messages that wait in the calling thread's queue when it is called
 * (messages posted meanwhile wait for the next call). Returns how many were
 * dispatched, or -1 when it reached WM_QUIT: the quit request is then taken
 * out of the queue and its exit code stored in *exitCode (when exitCode is
 * not null). */
ZARN_EXPORT int ZarnDispatchPendingMessages(int* exitCode);

#ifdef __cplusplus
}
#endif

#endif /* ZARN_PLATFORM_MESSAGE_LOOP_H */
