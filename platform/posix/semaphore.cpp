#include "platform/semaphore.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/socket.h"

namespace zarn_platform {

struct SemaphoreObject {
  std::mutex lock;  // guards count
  std::condition_variable positive;
  long count;
  long maximum;
};

SemaphoreHandle SemaphoreCreate(long initialCount, long maximumCount) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    WSASetLastError(WSAEINVAL);
    return nullptr;
  }
  auto* s = new SemaphoreObject;
  s->count = initialCount;
  s->maximum = maximumCount;
  return s;
}

bool SemaphoreRelease(SemaphoreHandle s, long releaseCount) {
  if (!s || releaseCount <= 0) {
    WSASetLastError(WSAEINVAL);
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(s->lock);
    if (releaseCount > s->maximum - s->count) {
      WSASetLastError(kErrorTooManyPosts);
      return false;
    }
    s->count += releaseCount;
  }
  if (releaseCount == 1)
    s->positive.notify_one();
  else
    s->positive.notify_all();
  return true;
}

WaitResult SemaphoreWait(SemaphoreHandle s, unsigned timeoutMs) {
  if (!s) {
    WSASetLastError(WSAEINVAL);
    return WaitResult::Failed;
  }
  std::unique_lock<std::mutex> hold(s->lock);
  auto positive = [s] { return s->count > 0; };
  if (timeoutMs == kInfinite) {
    s->positive.wait(hold, positive);
  } else if (!s->positive.wait_for(hold, std::chrono::milliseconds(timeoutMs), positive)) {
    return WaitResult::TimedOut;
  }
  --s->count;
  return WaitResult::Signaled;
}

void SemaphoreClose(SemaphoreHandle s) { delete s; }

}  // namespace zarn_platform
