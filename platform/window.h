/* The window-message facility: the part of the Windows window system that
 * the library and a C application of it need, so that both run the same
 * message loop on every platform. On Windows this is <windows.h> itself.
 * Elsewhere the library provides, with the Windows names and signatures:
 *
 *   - RegisterClassA / UnregisterClassA: a process-wide table of window
 *     classes, each with its window procedure;
 *   - CreateWindowExA / DestroyWindow / IsWindow: hidden windows (nothing is
 *     ever shown), each owned by the thread that created it;
 *   - PostMessageA: from any thread, to the queue of the window's thread
 *     (a null window posts to the calling thread's own queue);
 *   - GetMessageA, PeekMessageA, TranslateMessage, DispatchMessageA,
 *     DefWindowProcA, PostQuitMessage: the per-thread message loop.
 *
 * Every thread has one queue of its own, made when the thread first needs
 * it. Posted messages come out in the order they were posted; WM_QUIT comes
 * out only when no other posted message waits. A window's procedure runs
 * only on the window's thread, inside DispatchMessageA (and, for
 * WM_DESTROY, inside DestroyWindow). Handles are never reused: a handle of
 * a destroyed window is simply invalid, so posting to it fails and never
 * touches freed memory, and messages still queued for it are discarded.
 * When a thread ends, its windows are destroyed without WM_DESTROY.
 *
 * For an application with an event loop of its own (GTK, Qt, libuv, poll):
 * ZarnGetMessageQueueDescriptor and ZarnDispatchPendingMessages, below,
 * declared on every platform.
 *
 * This header is C as well as C++. */
#ifndef ZARN_PLATFORM_WINDOW_H
#define ZARN_PLATFORM_WINDOW_H

#include "platform/export.h"

#if defined(_WIN32)

#include <windows.h>

#else

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef CALLBACK
#define CALLBACK
#endif
#ifndef WINAPI
#define WINAPI
#endif

typedef int BOOL;
typedef unsigned int UINT;
typedef unsigned short ATOM;
typedef unsigned long DWORD;
typedef long LONG;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef const char* LPCSTR;
typedef void* LPVOID;

typedef struct ZarnWindowHandle_* HWND;
typedef struct ZarnInstanceHandle_* HINSTANCE;
typedef struct ZarnIconHandle_* HICON;
typedef HICON HCURSOR;
typedef struct ZarnBrushHandle_* HBRUSH;
typedef struct ZarnMenuHandle_* HMENU;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time; /* milliseconds of a monotonic clock when posted */
  POINT pt;   /* always 0, 0: there is no pointer */
} MSG, *LPMSG;

typedef struct tagWNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
} WNDCLASSA;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define WM_NULL 0x0000
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_USER 0x0400

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

/* RegisterClassA: adds a window class to the process's table. Any thread.
 * Returns a non-zero atom; 0 when the class pointer, its name or its
 * procedure is null, or a class of that name is already registered. Only
 * the name and the procedure are used. */
ZARN_EXPORT ATOM WINAPI RegisterClassA(const WNDCLASSA* wc);

/* UnregisterClassA: removes a class. Returns FALSE when there is no class
 * of that name or a window of it still exists. */
ZARN_EXPORT BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance);

/* CreateWindowExA: creates a hidden window of a registered class, owned by
 * the calling thread (whose queue receives its messages). Only the class
 * name is used; no creation message is sent. Returns null when the class is
 * not registered (or memory runs out). */
ZARN_EXPORT HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName,
                                        DWORD style, int x, int y, int width, int height,
                                        HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);

/* DestroyWindow: on the owning thread only: sends WM_DESTROY to the
 * window's procedure, then invalidates the handle and discards the messages
 * queued for it. Returns FALSE for an invalid handle or another thread's
 * window. */
ZARN_EXPORT BOOL WINAPI DestroyWindow(HWND hwnd);

/* IsWindow: whether the handle names a window that exists. Any thread. */
ZARN_EXPORT BOOL WINAPI IsWindow(HWND hwnd);

/* PostMessageA: appends a message to the queue of the window's thread, or
 * of the calling thread when hwnd is null, and returns at once. Any thread.
 * Returns FALSE when the window does not exist (or no longer does) or its
 * queue already holds 10000 messages. */
ZARN_EXPORT BOOL WINAPI PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

/* GetMessageA: waits until the calling thread's queue holds a message that
 * passes the filters and removes it into *msg. hwnd null takes every
 * message, (HWND)-1 only those posted with a null window, another handle
 * only that window's; minFilter and maxFilter both 0 take every number,
 * otherwise only those from minFilter to maxFilter. Returns non-zero for a
 * message, 0 for WM_QUIT (msg->wParam holds the exit code), -1 when msg is
 * null or hwnd is not a window of this thread. */
ZARN_EXPORT BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT minFilter, UINT maxFilter);

/* PeekMessageA: as GetMessageA, but never waits; removes the message only
 * with PM_REMOVE. Returns non-zero when a message was found, WM_QUIT
 * included. */
ZARN_EXPORT BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT minFilter, UINT maxFilter,
                                     UINT removeMsg);

/* TranslateMessage: there are no keyboard messages to translate; returns
 * FALSE. Present so that the usual loop compiles unchanged. */
ZARN_EXPORT BOOL WINAPI TranslateMessage(const MSG* msg);

/* DispatchMessageA: calls the procedure of msg->hwnd with the message and
 * returns its result. Does nothing (returns 0) for a null msg, a message
 * without window, a window that no longer exists or one of another
 * thread. */
ZARN_EXPORT LRESULT WINAPI DispatchMessageA(const MSG* msg);

/* DefWindowProcA: the default handling: WM_CLOSE destroys the window;
 * everything else is ignored. Returns 0. */
ZARN_EXPORT LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

/* PostQuitMessage: asks the calling thread's loop to end: its next
 * GetMessageA, once no other posted message waits, returns 0. */
ZARN_EXPORT void WINAPI PostQuitMessage(int exitCode);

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

#endif /* ZARN_PLATFORM_WINDOW_H */
