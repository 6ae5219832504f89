// The handle and wait types of the platform layer's threads and
// semaphores. The exported socket classes hold such handles, so their
// headers need the types; the functions that make and use them
// (platform/thread.h, platform/semaphore.h) stay inside the library.
#pragma once

namespace zarn_platform {

// Result of a wait with a time-out (thread or semaphore).
enum class WaitResult { Signaled, TimedOut, Failed };

// kInfinite: a time-out that never runs out.
constexpr unsigned kInfinite = 0xFFFFFFFFu;

struct ThreadObject;
typedef ThreadObject* ThreadHandle;

struct SemaphoreObject;
typedef SemaphoreObject* SemaphoreHandle;

}  // namespace zarn_platform
