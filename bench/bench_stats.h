// Small helpers shared by the benchmark programs: elapsed seconds, the
// median and range of a run's figures, the thread's own CPU time, and a
// libzmq socket bound to a loopback port the system chooses.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline std::pair<double, double> Range(const std::vector<double>& v) {
  if (v.empty()) return {0, 0};
  return {*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

// ThreadSeconds: the CPU time the calling thread has used.
inline double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace bench

#if defined(ZMQ_VERSION)
namespace bench {

// ZmqBind: binds s to a loopback port the system chooses; its endpoint.
inline std::string ZmqBind(void* s) {
  if (zmq_bind(s, "tcp://127.0.0.1:*") != 0) std::abort();
  char endpoint[256];
  size_t len = sizeof endpoint;
  zmq_getsockopt(s, ZMQ_LAST_ENDPOINT, endpoint, &len);
  return endpoint;
}

}  // namespace bench
#endif
