// A fixed workload for profiling the publish path under a profiler: a
// subscriber bus with P patterns (one matching) and its publisher over
// loopback; publishes a number of 64-byte messages and waits until all are
// delivered. Uses the public interface only, so the same program profiles
// any version of the library.
// Usage: patterns_profile anchored|unanchored P messages
//   valgrind --tool=callgrind --toggle-collect='Zarn::SendMsg*'
//            build/plain/bench/patterns_profile anchored 1000 20000
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus/Zarn"

namespace {

struct Counter : ZarnMessageCallback {
  std::mutex lock;  // pairs with cv
  std::condition_variable cv;
  std::atomic<long> count{0};
  void OnMessage(ZarnApplication*, int, const char**) override {
    ++count;
    std::lock_guard<std::mutex> hold(lock);
    cv.notify_all();
  }
  bool WaitFor(long n) {
    std::unique_lock<std::mutex> hold(lock);
    return cv.wait_for(hold, std::chrono::seconds(120), [&] { return count.load() >= n; });
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s anchored|unanchored P messages\n", argv[0]);
    return 2;
  }
  const bool anchored = std::strcmp(argv[1], "anchored") == 0;
  const int p = std::atoi(argv[2]);
  const long messages = std::atol(argv[3]);
  auto text = [&](int n) {
    return anchored ? "^sensor/" + std::to_string(n) + " (.*)"
                    : "field" + std::to_string(n) + "=(.*)";
  };
  std::string message = anchored ? "sensor/" + std::to_string(p / 2) + " "
                                 : "status ok field" + std::to_string(p / 2) + "=";
  message.resize(64, 'x');

  Counter counter;
  Zarn pub("prof-pub", "", nullptr, false), sub("prof-sub", "", nullptr, false);
  for (int n = 0; n < p; ++n) sub.BindMsg(text(n).c_str(), &counter);
  ZarnApplication* peer = new ZarnApplication(&pub);
  unsigned port = sub.GetApplicationPort();
  peer->Create("127.0.0.1", port);
  pub.AddApplication(peer);
  std::vector<std::pair<int, std::string>> in;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!pub.GetPeerPatterns(peer, in) || static_cast<int>(in.size()) < p) {
    if (std::chrono::steady_clock::now() > deadline) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < messages; ++i) pub.SendMsg("%s", message.c_str());
  if (!counter.WaitFor(messages)) return 1;
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%s P=%d: %ld messages delivered in %.3f s\n", argv[1], p, messages, s);
  return 0;
}
