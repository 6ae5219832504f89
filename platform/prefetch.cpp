#include "platform/prefetch.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

bool HasPrefetchToWrite() {
#if defined(__x86_64__) || defined(__i386__)
  // Extended leaf 1, ECX bit 8: PREFETCHW (AMD since the K6-2, Intel since
  // Broadwell); an older processor may not take the instruction.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 8)) != 0;
#else
  return false;
#endif
}

}  // namespace

namespace zarn_platform {

const bool g_prefetchToWrite = HasPrefetchToWrite();

}  // namespace zarn_platform
