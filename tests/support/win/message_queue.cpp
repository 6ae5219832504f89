#include "support/message_queue.h"

namespace zarn_test {

const bool kSystemWindowManager = true;
const bool kQueueDescriptors = false;

bool DescriptorReadable(int, int) { return false; }

bool SystemQueueWaiting(int timeoutMs) {
  // MWMO_INPUTAVAILABLE: also messages already seen by an earlier peek.
  return MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(timeoutMs), QS_ALLINPUT,
                                     MWMO_INPUTAVAILABLE) == WAIT_OBJECT_0;
}

}  // namespace zarn_test
