/* A C program of the extended C interface alone (prefixed names only),
 * beside system headers that declare BOOL and the like: X11's, where BOOL
 * is a byte, or on Windows <windows.h>, included first, where it is an int.
 * Usage: bus_peer DOMAIN
 *
 * It makes two buses: "CBus", synchronous, whose callbacks run on the main
 * thread inside its message loop, and "CBus2", whose callbacks run on the
 * library's threads. Both join DOMAIN. CBus prints each event as one line:
 *   port N                          its listening port, first
 *   connected NAME / disconnected NAME
 *   direct ID TEXT from NAME        and answers with direct ID+1 "echo TEXT"
 *   die refused from NAME           a die request, refused
 *   peer NAME HOST PORT ... end     on "cmd peers": the snapshot, sorted
 *   back TEXT                       CBus2's answer to "two TEXT"
 *   done                            after "cmd quit", both buses destroyed
 * CBus2 answers "two TEXT" with "back TEXT". Every failed check prints
 * "FAIL ..." and makes the exit status 1. */
#if defined(_WIN32)
#include <windows.h>
#define SYSTEM_BOOL_SIZE sizeof(int)
#else
#include <X11/Xlib.h>
#include <X11/Xmd.h>
#define SYSTEM_BOOL_SIZE 1
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zarn/ZarnBus.h>

#include "c_check.h"

static _Thread_local int t_main = 0;
static int g_quit = 0;
static ZarnBus* g_bus = NULL;
static ZarnBus* g_bus2 = NULL;

static void Say(const char* format, const char* a, const char* b) {
  printf(format, a, b);
  fflush(stdout);
}

static void OnPeer(ZarnApplication* peer, void* user, int event) {
  CHECK(t_main);
  CHECK(user == &g_bus);
  Say("%s %s\n", event == 0 ? "connected" : "disconnected", ZarnGetApplicationName(peer));
}

static void OnDirect(ZarnApplication* peer, void* user, int id, const char* text) {
  char echo[256];
  CHECK(t_main);
  CHECK(user == &g_bus);
  printf("direct %d %s from %s\n", id, text, ZarnGetApplicationName(peer));
  fflush(stdout);
  snprintf(echo, sizeof echo, "echo %s", text);
  ZarnBusSendDirectMsg(g_bus, peer, id + 1, echo);
}

static int OnDie(ZarnApplication* peer, void* user, int id, const char* text) {
  (void)id;
  (void)text;
  /* On the library's thread that got the request, in either mode. */
  CHECK(!t_main);
  CHECK(user == &g_bus);
  Say("die refused from %s%s\n", ZarnGetApplicationName(peer), "");
  return 0;
}

static int ByName(const void* a, const void* b) {
  return strcmp(((const ZarnPeerInfo*)a)->name, ((const ZarnPeerInfo*)b)->name);
}

static void OnCommand(ZarnApplication* peer, void* user, int argc, const char** argv) {
  (void)peer;
  CHECK(t_main);
  CHECK(user == NULL);
  CHECK(argc == 1);
  if (argc != 1) return;
  if (strcmp(argv[0], "peers") == 0) {
    ZarnPeerList* list = ZarnBusGetPeers(g_bus);
    int i;
    CHECK(list != NULL);
    if (!list) return;
    qsort(list->peers, (size_t)list->count, sizeof list->peers[0], ByName);
    for (i = 0; i < list->count; ++i)
      printf("peer %s %s %u\n", list->peers[i].name, list->peers[i].host, list->peers[i].port);
    printf("end\n");
    fflush(stdout);
    ZarnFreePeers(list);
  } else if (strncmp(argv[0], "two ", 4) == 0) {
    CHECK(ZarnBusSendMsg(g_bus, "two %s", argv[0] + 4) == 1);
  } else if (strcmp(argv[0], "quit") == 0) {
    g_quit = 1;
  }
}

static void OnBack(ZarnApplication* peer, void* user, int argc, const char** argv) {
  CHECK(t_main);
  CHECK(user == NULL);
  CHECK(strcmp(ZarnGetApplicationName(peer), "CBus2") == 0);
  CHECK(argc == 1);
  if (argc == 1) Say("back %s%s\n", argv[0], "");
}

/* CBus2's binding: on a library thread, never the main one. */
static void OnTwo(ZarnApplication* peer, void* user, int argc, const char** argv) {
  CHECK(!t_main);
  CHECK(user == &g_bus2);
  CHECK(strcmp(ZarnGetApplicationName(peer), "CBus") == 0);
  CHECK(argc == 1);
  if (argc == 1) CHECK(ZarnBusSendMsg(g_bus2, "back %s", argv[0]) == 1);
}

int main(int argc, char** argv) {
  ZarnMSG msg;
  BOOL systemBool = 1; /* the system's own BOOL, untouched */
  if (argc != 2) {
    fprintf(stderr, "usage: %s DOMAIN\n", argv[0]);
    return 2;
  }
  t_main = 1;
  CHECK(sizeof systemBool == SYSTEM_BOOL_SIZE);
  CHECK(ZarnBusCreate("Bad", "", 7) == NULL);

  g_bus = ZarnBusCreate("CBus", "CBus ready", ZARN_DELIVERY_SYNCHRONOUS);
  CHECK(g_bus != NULL);
  if (!g_bus) return 1;
  /* One synchronous bus per process. */
  CHECK(ZarnBusCreate("Again", "", ZARN_DELIVERY_SYNCHRONOUS) == NULL);
  CHECK(ZarnInit("Again", "") == NULL);
  g_bus2 = ZarnBusCreate("CBus2", "", ZARN_DELIVERY_THREADS);
  CHECK(g_bus2 != NULL);
  if (!g_bus2) return 1;

  ZarnBusSetApplicationCallback(g_bus, OnPeer, &g_bus);
  ZarnBusSetDirectMsgCallback(g_bus, OnDirect, &g_bus);
  ZarnBusSetDieCallback(g_bus, OnDie, &g_bus);
  CHECK(ZarnBusBindMsg(g_bus, OnCommand, NULL, "^%s (.*)$", "cmd") == 0);
  CHECK(ZarnBusBindMsg(g_bus, OnBack, NULL, "^back (.*)$") == 1);
  CHECK(ZarnBusBindMsg(g_bus2, OnTwo, &g_bus2, "^two (.*)$") == 0);
  printf("port %u\n", ZarnBusGetPort(g_bus));
  fflush(stdout);
  ZarnBusStart(g_bus, argv[1]);
  ZarnBusStart(g_bus2, argv[1]);

  while (!g_quit && ZarnGetMessageA(&msg, NULL, 0, 0) > 0) {
    ZarnTranslateMessage(&msg);
    ZarnDispatchMessageA(&msg);
  }
  ZarnBusStop(g_bus);
  ZarnBusDestroy(g_bus2);
  ZarnBusDestroy(g_bus);
  printf("done %d\n", g_failures);
  fflush(stdout);
  return g_failures ? 1 : 0;
}
