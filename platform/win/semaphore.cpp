#include "platform/semaphore.h"

#include "platform/socket.h"
#include "platform/win/wait_handle.h"
#include "platform/win32_headers.h"

namespace zarn_platform {

struct SemaphoreObject {
  HANDLE handle;
};

SemaphoreHandle SemaphoreCreate(long initialCount, long maximumCount) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    WSASetLastError(WSAEINVAL);
    return nullptr;
  }
  HANDLE h = CreateSemaphoreA(nullptr, initialCount, maximumCount, nullptr);
  if (!h) return nullptr;  // the last error is the system's
  return new SemaphoreObject{h};
}

bool SemaphoreRelease(SemaphoreHandle semaphore, long releaseCount) {
  if (!semaphore || releaseCount <= 0) {
    WSASetLastError(WSAEINVAL);
    return false;
  }
  // Past the maximum, ReleaseSemaphore changes nothing and leaves
  // ERROR_TOO_MANY_POSTS, the header's kErrorTooManyPosts.
  return ReleaseSemaphore(semaphore->handle, releaseCount, nullptr) != 0;
}

WaitResult SemaphoreWait(SemaphoreHandle semaphore, unsigned timeoutMs) {
  if (!semaphore) {
    WSASetLastError(WSAEINVAL);
    return WaitResult::Failed;
  }
  return WaitForHandle(semaphore->handle, timeoutMs);
}

void SemaphoreClose(SemaphoreHandle semaphore) {
  if (!semaphore) return;
  CloseHandle(semaphore->handle);
  delete semaphore;
}

}  // namespace zarn_platform
