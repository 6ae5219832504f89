#include "platform/thread.h"

#include "platform/win/wait_handle.h"
#include "platform/win32_headers.h"

namespace zarn_platform {

struct ThreadObject {
  HANDLE handle;
  DWORD id;
};

namespace {

// What the new thread needs; it frees the block itself, so that the
// caller's handle may be closed at any time.
struct StartBlock {
  ThreadEntry entry;
  void* argument;
};

DWORD WINAPI Start(void* p) {
  StartBlock start = *static_cast<StartBlock*>(p);
  delete static_cast<StartBlock*>(p);
  return start.entry(start.argument);
}

}  // namespace

ThreadHandle ThreadCreate(ThreadEntry entry, void* argument, std::uint32_t* threadId) {
  auto* start = new StartBlock{entry, argument};
  DWORD id = 0;
  // CreateThread gives the id before the thread runs, as the header promises.
  HANDLE h = CreateThread(nullptr, 0, Start, start, 0, &id);
  if (!h) {
    delete start;  // the last error is CreateThread's
    return nullptr;
  }
  if (threadId) *threadId = id;
  return new ThreadObject{h, id};
}

WaitResult ThreadWait(ThreadHandle thread, unsigned timeoutMs) {
  if (!thread) return WaitResult::Failed;
  // A thread waiting for itself would only run out its time-out; refuse at
  // once unless it has already returned (it cannot have: it is running).
  if (thread->id == GetCurrentThreadId()) return WaitResult::Failed;
  return WaitForHandle(thread->handle, timeoutMs);
}

void ThreadClose(ThreadHandle thread) {
  if (!thread) return;
  CloseHandle(thread->handle);  // a running thread goes on without it
  delete thread;
}

WaitResult ThreadJoin(ThreadHandle thread, unsigned timeoutMs) {
  // A signalled thread handle means the thread has ended for the system.
  WaitResult r = ThreadWait(thread, timeoutMs);
  if (r == WaitResult::Signaled) ThreadClose(thread);
  return r;
}

std::uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

}  // namespace zarn_platform
