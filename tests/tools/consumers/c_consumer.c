/* An outside C program built against the installed Zarn with pkg-config:
 * publishes "ping 42" until a peer takes it, then waits for the answer
 * "pong 42" and prints it. Usage: c_consumer DOMAIN. Exit 0 on the
 * answer, 1 after 20 seconds without it. */
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <zarn/ZarnC.h>

static char answer[256];

static void OnPong(ZarnApplication* peer, void* user, int argc, const char** argv) {
  (void)user;
  if (argc == 1 && strlen(argv[0]) < sizeof answer) {
    strcpy(answer, argv[0]);
    printf("pong %s from %s\n", argv[0], ZarnGetApplicationName(peer));
  }
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (!ZarnInit("CConsumer", "")) return 1;
  if (ZarnBindMsg(OnPong, NULL, "^pong (%s)", ".*") != 0) return 1;
  ZarnStart(argv[1]);
  int sent = 0;
  time_t deadline = time(NULL) + 20;
  while (time(NULL) < deadline && answer[0] == '\0') {
    if (!sent) sent = ZarnSendMsg("ping %d", 42) > 0;
    struct pollfd fd = {ZarnGetMessageQueueDescriptor(), POLLIN, 0};
    poll(&fd, 1, 50);
    ZarnDispatchPendingMessages(NULL);
  }
  ZarnStop();
  return strcmp(answer, "42") == 0 ? 0 : 1;
}
