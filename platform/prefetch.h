// PrefetchForWrite: a hint to the processor, not the operating system.
#pragma once

namespace zarn_platform {

// PrefetchForWrite: starts taking the cache line at address for writing
// (fetching it and ending other cores' copies), so that a later store
// does not wait for that. Any address: nothing is read or written, and a
// processor without the instruction ignores it. GCC's write prefetch is a
// read prefetch on x86-64 unless the target names the instruction, and a
// read prefetch leaves a line another core holds shared, so the store
// still waits; the instruction is given directly there.
inline void PrefetchForWrite(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
#else
  __builtin_prefetch(address, 1);
#endif
}

}  // namespace zarn_platform
