#include "platform/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/socket.h"

namespace zarn_platform {

// Shared by the handle and the running thread; whichever lets go last
// frees it.
struct ThreadObject {
  ThreadEntry entry = nullptr;
  void* argument = nullptr;
  std::thread thread;
  std::mutex lock;  // guards id, idKnown, ended and joined
  std::condition_variable changed;
  std::uint32_t id = 0;
  bool idKnown = false;
  bool ended = false;
  bool joined = false;
  std::atomic<int> refs{2};
};

namespace {

void Unref(ThreadObject* t) {
  if (t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete t;
}

void Run(ThreadObject* t) {
  {
    std::lock_guard<std::mutex> hold(t->lock);
    t->id = CurrentThreadId();
    t->idKnown = true;
  }
  t->changed.notify_all();
  t->entry(t->argument);
  {
    std::lock_guard<std::mutex> hold(t->lock);
    t->ended = true;
    t->changed.notify_all();
  }
  Unref(t);
}

}  // namespace

ThreadHandle ThreadCreate(ThreadEntry entry, void* argument, std::uint32_t* threadId) {
  auto* t = new ThreadObject;
  t->entry = entry;
  t->argument = argument;
  try {
    t->thread = std::thread(Run, t);
  } catch (...) {
    delete t;
    WSASetLastError(WSAENOBUFS);
    return nullptr;
  }
  std::unique_lock<std::mutex> hold(t->lock);
  t->changed.wait(hold, [t] { return t->idKnown; });
  if (threadId) *threadId = t->id;
  return t;
}

WaitResult ThreadWait(ThreadHandle t, unsigned timeoutMs) {
  if (!t) return WaitResult::Failed;
  std::unique_lock<std::mutex> hold(t->lock);
  if (t->id == CurrentThreadId() && !t->ended) return WaitResult::Failed;
  auto ended = [t] { return t->ended; };
  if (timeoutMs == kInfinite) {
    t->changed.wait(hold, ended);
    return WaitResult::Signaled;
  }
  return t->changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), ended)
             ? WaitResult::Signaled
             : WaitResult::TimedOut;
}

void ThreadClose(ThreadHandle t) {
  if (!t) return;
  bool join;
  {
    std::lock_guard<std::mutex> hold(t->lock);
    // A thread that has returned from its entry is joined, so that it is
    // gone from the system when this returns; one that still runs (or is
    // the caller) is let go and frees itself as it ends.
    join = t->ended && t->id != CurrentThreadId();
  }
  if (join)
    t->thread.join();
  else
    t->thread.detach();
  Unref(t);
}

WaitResult ThreadJoin(ThreadHandle t, unsigned timeoutMs) {
  WaitResult r = ThreadWait(t, timeoutMs);
  if (r == WaitResult::Signaled) ThreadClose(t);  // ended: joins it
  return r;
}

std::uint32_t CurrentThreadId() {
  static thread_local std::uint32_t id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  return id;
}

}  // namespace zarn_platform
