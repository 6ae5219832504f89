// Publishing against many patterns, and one pattern on many peers.
//
// 1. The match path alone (no network): one publish over a peer's table of
//    P patterns of which one matches, with the prefilter and without it
//    (every pattern tried, as before the prefilter), for P = 1 to 10,000;
//    shapes: anchored literal prefixes with a capture (^sensor/N (.*)) and
//    unanchored patterns with a required literal (fieldN=(.*)). Then one
//    publish to K tables binding one and the same text, against K tables
//    binding K distinct texts that all match.
// 2. The bus: a subscriber bus with P patterns (one matching) and its
//    publisher over loopback, against libzmq PUB/SUB with P prefix
//    subscriptions (one matching), side by side round by round: delivered
//    messages per second, and the ratio Zarn / libzmq per round.
// Medians over the rounds, with the range of the per-round ratios.
// Usage: patterns_bench [rounds] [messages-per-round (0: the match path only)]
#include <zmq.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_stats.h"
#include "bus/PeerPatterns.h"
#include "bus/Zarn"

namespace {

using bench::Clock;
using bench::Median;
using bench::Range;
using bench::Seconds;

const std::size_t kMessageSize = 64;

enum Shape { kAnchored, kUnanchored };

std::string PatternText(Shape shape, int n) {
  return shape == kAnchored ? "^sensor/" + std::to_string(n) + " (.*)"
                            : "field" + std::to_string(n) + "=(.*)";
}

// A 64-byte message that the pattern of number n matches.
std::string MessageFor(Shape shape, int n) {
  std::string m = shape == kAnchored ? "sensor/" + std::to_string(n) + " "
                                     : "status ok field" + std::to_string(n) + "=";
  m.resize(kMessageSize, 'x');
  return m;
}

// The zmq prefix of number n, which MessageFor(kAnchored, n) begins with.
std::string ZmqPrefix(int n) { return "sensor/" + std::to_string(n) + " "; }

// ------------------------------------------------------------ match path

struct NullSink : PeerPatterns::Sink {
  long bytes = 0;
  int matches = 0;
  void OnMatch(int, const PatternCaptures& c) override {
    ++matches;
    for (int j = 1; j <= c.GetGroupCount(); ++j) bytes += c.GetGroupLength(j);
  }
  void OnExhausted(int, int, bool) override { std::abort(); }
};

void Fill(PeerPatterns& table, const std::vector<std::string>& texts) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto p = std::make_shared<const PeerPatterns::Pattern>(texts[i].c_str());
    if (!p->regexp.IsCompiled() ||
        table.Add(static_cast<int>(i), p, 1 << 20, std::size_t{1} << 30) != PeerPatterns::kStored)
      std::abort();
  }
}

// Nanoseconds per call of f, run for about a fifth of a second.
template <typename F>
double NsPerCall(F f) {
  long n = 0, batch = 1;
  const auto t0 = Clock::now();
  double elapsed = 0;
  while (elapsed < 0.2) {
    for (long i = 0; i < batch; ++i) f();
    n += batch;
    batch *= 2;
    elapsed = Seconds(Clock::now() - t0);
  }
  return elapsed * 1e9 / static_cast<double>(n);
}

void MatchPath(int rounds) {
  std::printf("\n1. Match path: one publish over one peer's table, P patterns, one matching\n");
  std::printf("%-11s %7s %16s %18s %10s\n", "shape", "P", "prefiltered ns", "every pattern ns",
              "speed-up");
  for (Shape shape : {kAnchored, kUnanchored}) {
    for (int p : {1, 100, 1000, 10000}) {
      std::vector<std::string> texts;
      for (int n = 0; n < p; ++n) texts.push_back(PatternText(shape, n));
      PeerPatterns table;
      Fill(table, texts);
      const std::string message = MessageFor(shape, p / 2);
      std::vector<double> filtered, every;
      for (int r = 0; r < rounds; ++r) {
        NullSink sink;
        filtered.push_back(NsPerCall([&] { table.Publish(message.c_str(), sink); }));
        every.push_back(NsPerCall([&] { table.PublishUnfiltered(message.c_str(), sink); }));
        if (sink.matches == 0) std::abort();
      }
      std::printf("%-11s %7d %16.0f %18.0f %9.1fx\n",
                  shape == kAnchored ? "anchored" : "unanchored", p, Median(filtered),
                  Median(every), Median(every) / Median(filtered));
    }
  }

  std::printf("\n   One publish to K tables of one pattern each (all matching)\n");
  std::printf("%4s %18s %20s %8s\n", "K", "same text ns", "distinct texts ns", "ratio");
  for (int k : {1, 10, 50}) {
    std::vector<std::unique_ptr<PeerPatterns>> same, distinct;
    for (int i = 0; i < k; ++i) {
      same.emplace_back(new PeerPatterns);
      Fill(*same.back(), {"^sensor/7 (.*)"});
      distinct.emplace_back(new PeerPatterns);
      // Distinct texts of the same cost: the group's text is the same.
      Fill(*distinct.back(), {"^sensor/7 (.*)" + std::string(static_cast<std::size_t>(i), '$')});
    }
    const std::string message = MessageFor(kAnchored, 7);
    auto publishAll = [&](std::vector<std::unique_ptr<PeerPatterns>>& tables, NullSink& sink) {
      PublishMatches matches(message.c_str());
      for (auto& t : tables) t->Publish(t->Snapshot(), matches, sink);
    };
    std::vector<double> s, d, ratio;
    for (int r = 0; r < rounds; ++r) {
      NullSink a, b;
      s.push_back(NsPerCall([&] { publishAll(same, a); }));
      d.push_back(NsPerCall([&] { publishAll(distinct, b); }));
      if (a.matches == 0 || b.matches == 0) std::abort();
      ratio.push_back(s.back() / d.back());
    }
    const auto range = Range(ratio);
    std::printf("%4d %18.0f %20.0f %8.2f (%.2f-%.2f)\n", k, Median(s), Median(d), Median(ratio),
                range.first, range.second);
  }
}

// ------------------------------------------------------------ the bus

// Counts deliveries and wakes the waiting thread at a target.
struct Counter : ZarnMessageCallback {
  std::mutex lock;  // pairs with cv
  std::condition_variable cv;
  std::atomic<long> count{0};
  std::atomic<long> target{-1};
  void OnMessage(ZarnApplication*, int argc, const char**) override {
    if (argc != 1) std::abort();
    const long n = ++count;
    if (n == target.load()) {
      std::lock_guard<std::mutex> hold(lock);
      cv.notify_all();
    }
  }
  bool WaitFor(long n) {
    std::unique_lock<std::mutex> hold(lock);
    target.store(n);
    return cv.wait_for(hold, std::chrono::seconds(60), [&] { return count.load() >= n; });
  }
};

// A publisher bus and a subscriber bus with P patterns, connected.
struct Link {
  Link(Shape shape, int p)
      : pub("pat-pub", "", nullptr, false), sub("pat-sub", "", nullptr, false) {
    for (int n = 0; n < p; ++n) sub.BindMsg(PatternText(shape, n).c_str(), &counter);
    peer = new ZarnApplication(&pub);
    unsigned port = sub.GetApplicationPort();
    peer->Create("127.0.0.1", port);
    pub.AddApplication(peer);
    std::vector<std::pair<int, std::string>> in;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!pub.GetPeerPatterns(peer, in) || static_cast<int>(in.size()) < p) {
      if (Clock::now() > deadline) std::abort();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  Counter counter;
  Zarn pub, sub;
  ZarnApplication* peer;
};

// Delivered messages per second; *publishNs: the publishing thread's CPU
// per SendMsg.
double ZarnRate(Link& link, const std::string& message, long n, double* publishNs) {
  const long base = link.counter.count.load();
  const auto t0 = Clock::now();
  const double cpu0 = bench::ThreadSeconds();
  for (long i = 0; i < n; ++i) link.pub.SendMsg("%s", message.c_str());
  *publishNs = (bench::ThreadSeconds() - cpu0) * 1e9 / static_cast<double>(n);
  if (!link.counter.WaitFor(base + n)) std::abort();
  return static_cast<double>(n) / Seconds(Clock::now() - t0);
}

// libzmq PUB/SUB with p prefix subscriptions, one of them matching.
struct ZmqLink {
  ZmqLink(void* ctx, int p, int matching) {
    pub = zmq_socket(ctx, ZMQ_PUB);
    sub = zmq_socket(ctx, ZMQ_SUB);
    int zero = 0;  // no high-water mark: every message is delivered
    // (the subscriptions travel from sub to pub under the same marks)
    for (void* s : {pub, sub}) {
      zmq_setsockopt(s, ZMQ_SNDHWM, &zero, sizeof zero);
      zmq_setsockopt(s, ZMQ_RCVHWM, &zero, sizeof zero);
    }
    const std::string ep = bench::ZmqBind(pub);
    zmq_connect(sub, ep.c_str());
    // The matching one last: once it is in, so are all the others.
    for (int n = 0; n < p; ++n) {
      if (n == matching) continue;
      const std::string prefix = ZmqPrefix(n);
      zmq_setsockopt(sub, ZMQ_SUBSCRIBE, prefix.data(), prefix.size());
    }
    const std::string prefix = ZmqPrefix(matching);
    zmq_setsockopt(sub, ZMQ_SUBSCRIBE, prefix.data(), prefix.size());
    const std::string warm = MessageFor(kAnchored, matching);
    int timeout = 10;
    zmq_setsockopt(sub, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    char buf[kMessageSize];
    for (;;) {
      zmq_send(pub, warm.data(), warm.size(), 0);
      if (zmq_recv(sub, buf, sizeof buf, 0) > 0) break;
    }
    timeout = -1;
    zmq_setsockopt(sub, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    // Drain the warm-up messages still coming.
    zmq_setsockopt(sub, ZMQ_RCVTIMEO, &zero, sizeof zero);
    while (zmq_recv(sub, buf, sizeof buf, 0) > 0) {
    }
    zmq_setsockopt(sub, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~ZmqLink() {
    int zero = 0;
    zmq_setsockopt(pub, ZMQ_LINGER, &zero, sizeof zero);
    zmq_setsockopt(sub, ZMQ_LINGER, &zero, sizeof zero);
    zmq_close(pub);
    zmq_close(sub);
  }
  void* pub;
  void* sub;
};

double ZmqRate(ZmqLink& link, const std::string& message, long n) {
  std::thread receiver([&] {
    char buf[kMessageSize];
    for (long i = 0; i < n; ++i)
      if (zmq_recv(link.sub, buf, sizeof buf, 0) < 0) std::abort();
  });
  const auto t0 = Clock::now();
  for (long i = 0; i < n; ++i) zmq_send(link.pub, message.data(), message.size(), 0);
  receiver.join();
  return static_cast<double>(n) / Seconds(Clock::now() - t0);
}

void Bus(int rounds, long messages) {
  std::printf(
      "\n2. Bus, 64-byte messages, one subscriber with P patterns (one matching), "
      "against libzmq PUB/SUB with P prefix subscriptions\n");
  std::printf("%-11s %6s %14s %14s %14s %20s\n", "shape", "P", "Zarn msg/s", "libzmq msg/s",
              "Zarn pub ns", "Zarn/libzmq (range)");
  void* ctx = zmq_ctx_new();
  double firstRate[2] = {0, 0};
  for (Shape shape : {kAnchored, kUnanchored}) {
    for (int p : {1, 100, 1000, 10000}) {
      const int matching = p / 2;
      Link link(shape, p);
      ZmqLink zlink(ctx, p, matching);
      const std::string message = MessageFor(shape, matching);
      const std::string zmessage = MessageFor(kAnchored, matching);
      std::vector<double> zarn, zmq, ratio, pubNs;
      for (int r = 0; r < rounds; ++r) {
        double ns = 0;
        zarn.push_back(ZarnRate(link, message, messages, &ns));
        pubNs.push_back(ns);
        zmq.push_back(ZmqRate(zlink, zmessage, messages));
        ratio.push_back(zarn.back() / zmq.back());
      }
      const auto range = Range(ratio);
      std::printf("%-11s %6d %14.0f %14.0f %14.0f %8.2f (%.2f-%.2f)\n",
                  shape == kAnchored ? "anchored" : "unanchored", p, Median(zarn), Median(zmq),
                  Median(pubNs), Median(ratio), range.first, range.second);
      if (p == 1) firstRate[shape] = Median(zarn);
      if (p == 10000)
        std::printf("%-11s P = 10000 rate / P = 1 rate = %.2f\n", "",
                    Median(zarn) / firstRate[shape]);
      std::fflush(stdout);
    }
  }
  zmq_ctx_term(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const long messages = argc > 2 ? std::atol(argv[2]) : 100000;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("patterns_bench: %d rounds, %ld messages per round on the bus\n", rounds, messages);
  MatchPath(rounds);
  if (messages > 0) Bus(rounds, messages);
  return 0;
}
