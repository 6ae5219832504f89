// A counting semaphore with an initial and a maximum count, as Windows
// offers it. Inside the library only (the handle type: platform/handles.h).
#pragma once

#include "platform/thread.h"

namespace zarn_platform {

// SemaphoreCreate: an unnamed semaphore with 0 <= initialCount <=
// maximumCount and maximumCount > 0. Owned by the caller until
// SemaphoreClose. Null on bad counts (last socket error WSAEINVAL) or when
// the system refuses.
SemaphoreHandle SemaphoreCreate(long initialCount, long maximumCount);

// SemaphoreRelease: adds releaseCount (> 0) to the count and wakes that many
// waiters. When the count would pass the maximum, nothing changes and it
// returns false with the last socket error kErrorTooManyPosts (Windows'
// ERROR_TOO_MANY_POSTS). Any thread.
bool SemaphoreRelease(SemaphoreHandle semaphore, long releaseCount);

// SemaphoreWait: waits at most timeoutMs (kInfinite: no bound) for a
// non-zero count and takes one. Signaled, TimedOut, or Failed for a null
// handle.
WaitResult SemaphoreWait(SemaphoreHandle semaphore, unsigned timeoutMs);

// SemaphoreClose: gives the semaphore back; nobody may still wait on it.
void SemaphoreClose(SemaphoreHandle semaphore);

}  // namespace zarn_platform
