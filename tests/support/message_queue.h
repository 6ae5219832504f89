// Test helper: whether the calling thread's window-message queue holds a
// message, waited for as an outside event loop would: on the library's
// queue descriptor where it gives one (POSIX), through the system's own
// wait otherwise (Windows).
#pragma once

#include "platform/window.h"

namespace zarn_test {

// kQueueDescriptors: ZarnGetMessageQueueDescriptor gives a descriptor here.
extern const bool kQueueDescriptors;
// kSystemWindowManager: the window functions are the system's own
// (Windows), not the library's; the few rules the two do not share are
// checked only for the library's.
extern const bool kSystemWindowManager;
// DescriptorReadable: fd is readable within timeoutMs (POSIX poll);
// always false where descriptors cannot be waited on (Windows).
bool DescriptorReadable(int fd, int timeoutMs);
// SystemQueueWaiting: the thread's queue holds a message within timeoutMs
// (Windows MsgWaitForMultipleObjectsEx); always false elsewhere.
bool SystemQueueWaiting(int timeoutMs);

// MessagesWaiting: the calling thread's queue holds a message within
// timeoutMs (0: only look).
inline bool MessagesWaiting(int timeoutMs) {
  int fd = ZarnGetMessageQueueDescriptor();
  return fd >= 0 ? DescriptorReadable(fd, timeoutMs) : SystemQueueWaiting(timeoutMs);
}

}  // namespace zarn_test
