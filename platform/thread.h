// Threads, in the shape of the Windows thread calls the library uses.
// Inside the library only: the exported classes need just the types of
// platform/handles.h.
#pragma once

#include <cstdint>

#include "platform/handles.h"

namespace zarn_platform {

typedef unsigned (*ThreadEntry)(void* argument);

// ThreadCreate: starts entry(argument) on a new thread at once, with the
// default stack size. Returns the thread's handle, owned by the caller until
// ThreadClose, and its id (the system's thread id, for log lines) in
// *threadId when not null; the id is known before the thread runs entry.
// Null on failure, with the last socket error set.
ThreadHandle ThreadCreate(ThreadEntry entry, void* argument, std::uint32_t* threadId);

// ThreadWait: waits at most timeoutMs (kInfinite: no bound) for the thread
// to return from its entry. Signaled once it has; a thread must not wait
// for itself (Failed).
WaitResult ThreadWait(ThreadHandle thread, unsigned timeoutMs);

// ThreadJoin: waits at most timeoutMs (kInfinite: no bound) for the thread
// to return from its entry; once it has, the thread is gone from the system,
// the handle is given back and the result is Signaled. TimedOut (or Failed:
// a null handle, or the caller's own thread) leaves the handle as it was.
WaitResult ThreadJoin(ThreadHandle thread, unsigned timeoutMs);

// ThreadClose: gives the handle back. A thread that still runs goes on and
// its resources go back when it ends; it may close its own handle.
void ThreadClose(ThreadHandle thread);

// CurrentThreadId: the calling thread's id, as ThreadCreate reports it.
std::uint32_t CurrentThreadId();

}  // namespace zarn_platform
