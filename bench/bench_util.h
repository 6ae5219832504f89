// Small helpers shared by the benchmark programs: medians and ranges of
// per-round figures, processor-time clocks, and a bounded wait for a
// condition that nothing notifies.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace zarn_bench {

// Median: of v (0 for none).
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Range: the least and the greatest of v (0, 0 for none).
inline std::pair<double, double> Range(const std::vector<double>& v) {
  if (v.empty()) return {0, 0};
  return {*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

// ThreadCpuNs / ProcessCpuNs: processor time of the calling thread, of the
// whole process (all its threads), in nanoseconds.
inline double CpuNs(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}
inline double ThreadCpuNs() { return CpuNs(CLOCK_THREAD_CPUTIME_ID); }
inline double ProcessCpuNs() { return CpuNs(CLOCK_PROCESS_CPUTIME_ID); }

// WaitUntil: true once pred holds, false when it still does not after ms.
// For state that no notification reports (counters of the sockets under
// test); it looks again every 50 us.
inline bool WaitUntil(const std::function<bool()>& pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

}  // namespace zarn_bench
