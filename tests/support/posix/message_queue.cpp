#include "support/message_queue.h"

#include <poll.h>

#include <cerrno>

namespace zarn_test {

const bool kSystemWindowManager = false;
const bool kQueueDescriptors = true;

bool DescriptorReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int n = poll(&p, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 && (p.revents & POLLIN);
  }
}

bool SystemQueueWaiting(int) { return false; }

}  // namespace zarn_test
