// WaitForHandle: WaitForSingleObject on a thread or semaphore handle, its
// outcome as the platform layer's WaitResult. Windows only.
#pragma once

#include "platform/thread.h"
#include "platform/win32_headers.h"

namespace zarn_platform {

inline WaitResult WaitForHandle(HANDLE handle, unsigned timeoutMs) {
  switch (WaitForSingleObject(handle, timeoutMs == kInfinite ? INFINITE : timeoutMs)) {
    case WAIT_OBJECT_0:
      return WaitResult::Signaled;
    case WAIT_TIMEOUT:
      return WaitResult::TimedOut;
    default:
      return WaitResult::Failed;
  }
}

}  // namespace zarn_platform
