// What every fuzz target shares: the entry point libFuzzer calls (the
// replay test calls it too, once per corpus file) and the check that a
// target makes of what it observed. A failed check names itself and aborts:
// libFuzzer reports that as a crash and keeps the input, the replay test
// fails. The checks stay in optimised builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace zarn_fuzz {

[[noreturn]] inline void CheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed: %s at %s:%d\n", condition, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace zarn_fuzz

#define ZARN_FUZZ_CHECK(cond)                                       \
  do {                                                              \
    if (!(cond)) zarn_fuzz::CheckFailed(#cond, __FILE__, __LINE__); \
  } while (0)
