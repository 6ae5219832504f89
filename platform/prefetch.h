// PrefetchToWrite: a hint to the processor, not the operating system (not
// named as winnt.h's PrefetchForWrite macro).
#pragma once

namespace zarn_platform {

// Set once at load: the processor has a prefetch for writing.
extern const bool g_prefetchToWrite;

// PrefetchToWrite: starts taking the cache line at address for writing
// (fetching it and ending other cores' copies), so that a later store
// does not wait for that. Any address: nothing is read or written. GCC's
// write prefetch is a read prefetch on x86 unless the build targets the
// instruction, and a read prefetch leaves a line another core holds
// shared, so the store still waits: the instruction is given directly
// where the processor reports it.
inline void PrefetchToWrite(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
  if (g_prefetchToWrite) {
    __asm__ volatile("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
    return;
  }
#endif
  __builtin_prefetch(address, 1);
}

}  // namespace zarn_platform
