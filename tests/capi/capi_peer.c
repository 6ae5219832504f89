/* A C program that uses the library only through its C interface, compiled
 * as C. Usage: capi_peer DOMAIN
 *
 * Before ZarnInit every function must do nothing. Then it joins DOMAIN as
 * "CPeer" (ready message "CPeer ready"), binds "^ping (.*)$" given as a
 * format, and dispatches window messages on its main thread. On the first
 * ping it checks that it runs on that thread, answers the sender with
 * "pong <capture> 100% sure %d%s" (percent signs included), an Error with id
 * 42 and a Die request; on "bye" (bound too) it stops and exits. Every failed check is written
 * to standard output as "FAIL ..." and makes the exit status 1. */
#include <stdio.h>
#include <string.h>

#include "c_check.h"
#include "capi/ZarnC.h"
#include "platform/window.h"

static _Thread_local int t_mainThread = 0;
static int g_answered = 0;
static int g_done = 0;

static void OnPing(ZarnApplication* peer, void* user, int argc, const char** argv) {
  static char big[3000];
  int sent;
  CHECK(t_mainThread);
  CHECK(user == &g_done);
  CHECK(argc == 1);
  if (argc != 1 || g_answered) return;
  CHECK(strcmp(ZarnGetApplicationName(peer), "RawTest") == 0);
  CHECK(strcmp(ZarnGetApplicationHost(peer), "127.0.0.1") == 0);
  CHECK(strcmp(ZarnGetApplicationList(), "Not yiet implemented") == 0);
  CHECK(ZarnGetApplication("RawTest") == NULL);
  CHECK(ZarnGetApplicationMessages("RawTest") == NULL);
  ZarnBindDirectMsg(NULL);
  ZarnSendDirectMsg(peer, 7, "never sent");

  /* Longer than the formatting buffer: refused, nothing goes out. */
  memset(big, 'a', sizeof big - 1);
  CHECK(ZarnSendMsg("pong %s", big) == 0);

  sent = ZarnSendMsg("pong %s 100%% sure %s", argv[0], "%d%s");
  CHECK(sent == 1);
  ZarnSendError(peer, 42, "error %d from %s", 7, "CPeer");
  ZarnSendDieMsg(peer);
  printf("ANSWERED %d\n", sent);
  fflush(stdout);
  g_answered = 1;
}

static void OnBye(ZarnApplication* peer, void* user, int argc, const char** argv) {
  (void)peer;
  (void)argv;
  CHECK(t_mainThread);
  CHECK(user == NULL);
  CHECK(argc == 0);
  CHECK(g_answered);
  g_done = 1;
}

int main(int argc, char** argv) {
  MSG msg;
  Zarn* bus;
  const char* classes[] = {"ping"};
  if (argc != 2) {
    fprintf(stderr, "usage: %s DOMAIN\n", argv[0]);
    return 2;
  }
  t_mainThread = 1;

  /* No bus yet: nothing happens, empty results. */
  CHECK(ZarnBindMsg(OnPing, &g_done, "^%s$", "x") == -1);
  CHECK(ZarnSendMsg("nobody %d", 1) == 0);
  ZarnStart(argv[1]);
  ZarnClasses(1, classes);
  ZarnUnbindMsg(0);
  ZarnSendError(NULL, 1, "x");
  ZarnSendDieMsg(NULL);
  ZarnStop();
  CHECK(strcmp(ZarnGetApplicationName(NULL), "") == 0);
  CHECK(strcmp(ZarnGetApplicationHost(NULL), "") == 0);
  CHECK(strcmp(ZarnGetApplicationList(), "Not yiet implemented") == 0);

  bus = ZarnInit("CPeer", "CPeer ready");
  CHECK(bus != NULL);
  CHECK(ZarnInit("Second", "") == bus);
  CHECK(ZarnBindMsg(OnPing, &g_done, "^%s (.*)$", "ping") == 0);
  CHECK(ZarnBindMsg(OnBye, NULL, "^bye$") == 1);
  ZarnStart(argv[1]);

  while (!g_done && GetMessageA(&msg, NULL, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  ZarnStop();
  printf("STOPPED %d\n", g_failures);
  fflush(stdout);
  return g_failures ? 1 : 0;
}
