/* capi_program: a C program of the exported C functions, cross-compiled
 * against zarn.dll. It joins DOMAIN as "CProgram", binds ^cprog (.*) (.*)$
 * and dispatches window messages; each message is printed with the peer's
 * name and host, and answered with "creply <first capture>%" (the percent
 * sign goes out unchanged). "cprog quit now" ends the loop.
 *
 *   capi_program DOMAIN TIMEOUT_SECONDS
 * Prints "ready", then one "got ..." line per message and "end"; exit 0 after
 * quit, 1 when the time runs out, 2 on a bad command line or a failed init. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "capi/ZarnC.h"

static DWORD g_mainThread;
static int g_quit;

static void OnCprog(ZarnApplication* peer, void* user, int argc, const char** argv) {
  const char* tag = (const char*)user;
  printf("got %s %d:%s|%s from %s at %s on %s thread\n", tag, argc, argc > 0 ? argv[0] : "",
         argc > 1 ? argv[1] : "", ZarnGetApplicationName(peer), ZarnGetApplicationHost(peer),
         GetCurrentThreadId() == g_mainThread ? "the main" : "another");
  if (argc > 1 && strcmp(argv[0], "quit") == 0) {
    g_quit = 1;
    PostQuitMessage(0);
    return;
  }
  printf("replies %d\n", ZarnSendMsg("creply %s%%", argc > 0 ? argv[0] : ""));
}

static void CALLBACK OnTimeout(HWND hwnd, UINT message, UINT_PTR id, DWORD time) {
  (void)hwnd;
  (void)message;
  (void)id;
  (void)time;
  PostQuitMessage(1);
}

int main(int argc, char** argv) {
  MSG m;
  BOOL got;
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc != 3) {
    fprintf(stderr, "usage: capi_program DOMAIN TIMEOUT_SECONDS\n");
    return 2;
  }
  g_mainThread = GetCurrentThreadId();
  if (!ZarnInit("CProgram", "CProgram READY")) return 2;
  if (ZarnBindMsg(OnCprog, (void*)"cprog", "^%s (.*) (.*)$", "cprog") < 0) return 2;
  printf("list %s, application %s\n", ZarnGetApplicationList(),
         ZarnGetApplication("CProgram") == NULL ? "null" : "set");
  ZarnStart(argv[1]);
  SetTimer(NULL, 0, (UINT)atoi(argv[2]) * 1000u, OnTimeout);
  printf("ready\n");
  while ((got = GetMessageA(&m, NULL, 0, 0)) > 0) DispatchMessageA(&m);
  ZarnStop();
  printf("end\n");
  return g_quit ? 0 : 1;
}
