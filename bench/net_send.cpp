// bench_net_send [rounds]: the send side of line sockets on loopback, with
// the direct gap at its default (a string less than 5 us after a string
// last went out is queued for the writer rather than sent directly) and
// with the gap off (every string that finds the connection idle is sent
// directly). No FanOut scope: each connection decides alone.
// The two run in alternation, `rounds` times each (9 by default), and the
// program prints per case the median and range of each, the median of
// the per-round ratios, and the send() calls per line on the publisher's
// side:
//   burst 1:1    one thread queues 64-byte lines as fast as it can on one
//                connection; lines per second until the peer has them all
//   fan-out K    the same thread queues each line on K connections in
//                turn (K = 3, 10); lines delivered per second
//   round trip   a 64-byte line echoed by the peer's reader, the next one
//                sent from the client's reader on the echo; median time
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "net/BufferedSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

using zarn_bench::Median;

bool WaitUntil(const std::function<bool()>& pred, int ms = 20000) {
  return zarn_bench::WaitUntil(pred, ms);
}

// A line socket whose send queue's gap can be set, counting its lines and
// its sends; an echoing one answers each line from its reader.
class Line : public CBufferedSocket {
 public:
  ~Line() override {
    Close();
    WaitThreadsEnded(kCloseWaitMs);
  }
  using CBufferedSocket::OnReceive;
  void SetGap(std::chrono::nanoseconds gap) { m_sendQueue.SetDirectGap(gap); }
  void OnReceive(char* line) override {
    const long n = ++lines;
    if (onLine) onLine(*this, line, n);
  }
  int Send(const void* buffer, int length, int flags) override {
    sends.fetch_add(1, std::memory_order_relaxed);
    return CBufferedSocket::Send(buffer, length, flags);
  }
  void OnClose(int) override { Close(); }
  std::atomic<long> lines{0};
  std::atomic<long> sends{0};
  std::function<void(Line&, char*, long)> onLine;
};

// A connected pair: client (the publisher's side) and the accepted peer.
struct Pair {
  Line client, peer;
  bool Open() {
    CThreadedSocket listener;
    if (listener.Create(0, SOCK_STREAM, "127.0.0.1") != 0) return false;
    if (listen(listener.m_hSocket, 4) != 0) return false;
    sockaddr_in a;
    socklen_t n = sizeof a;
    getsockname(listener.m_hSocket, reinterpret_cast<sockaddr*>(&a), &n);
    if (client.Create() != 0 || client.Connect("127.0.0.1", ntohs(a.sin_port)) != 0) return false;
    if (listener.Accept(peer, nullptr, nullptr) < 0) return false;
    return WaitUntil([&] { return !client.m_bConnecting && !peer.m_bConnecting; });
  }
};

struct Figure {
  double value;  // lines per second, or microseconds
  double sendsPerLine;
};

// Fan-out: lines of 64 bytes queued on k connections in turn.
Figure FanOut(int k, long linesPerPeer, std::chrono::nanoseconds gap) {
  std::vector<std::unique_ptr<Pair>> pairs;
  for (int i = 0; i < k; ++i) {
    pairs.push_back(std::make_unique<Pair>());
    if (!pairs.back()->Open()) {
      std::fprintf(stderr, "connection failed\n");
      std::exit(2);
    }
    pairs.back()->client.SetGap(gap);
  }
  const std::string text = std::string(63, 'm') + "\n";
  const auto start = Clock::now();
  for (long i = 0; i < linesPerPeer; ++i) {
    for (auto& p : pairs) p->client.SignalWriter(text.c_str());
    if ((i & 0x3fff) == 0)  // stay far under the queue limit
      for (auto& p : pairs) WaitUntil([&] { return p->client.GetQueuedBytes() < (16u << 20); });
  }
  for (auto& p : pairs)
    if (!WaitUntil([&] { return p->peer.lines == linesPerPeer; }, 60000)) {
      std::fprintf(stderr, "lines missing\n");
      std::exit(2);
    }
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  long sends = 0;
  for (auto& p : pairs) sends += p->client.sends;
  return {k * linesPerPeer / s, double(sends) / (k * linesPerPeer)};
}

// Round trip: each echo makes the client's reader send the next line.
Figure RoundTrip(long trips, std::chrono::nanoseconds gap) {
  Pair p;
  if (!p.Open()) std::exit(2);
  p.client.SetGap(gap);
  p.peer.SetGap(gap);
  const std::string text = std::string(63, 'r') + "\n";
  std::vector<Clock::time_point> sent(static_cast<size_t>(trips) + 1);
  std::vector<double> us(static_cast<size_t>(trips));
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;  // guarded by lock
  p.peer.onLine = [&](Line& self, char*, long) { self.SignalWriter(text.c_str()); };
  p.client.onLine = [&](Line& self, char*, long n) {
    const auto now = Clock::now();
    us[static_cast<size_t>(n - 1)] =
        std::chrono::duration<double, std::micro>(now - sent[static_cast<size_t>(n - 1)]).count();
    if (n < trips) {
      sent[static_cast<size_t>(n)] = Clock::now();
      self.SignalWriter(text.c_str());
      return;
    }
    std::lock_guard<std::mutex> hold(lock);
    finished = true;
    done.notify_all();
  };
  sent[0] = Clock::now();
  p.client.SignalWriter(text.c_str());
  {
    std::unique_lock<std::mutex> hold(lock);
    if (!done.wait_for(hold, std::chrono::seconds(60), [&] { return finished; })) {
      std::fprintf(stderr, "round trips stalled\n");
      std::exit(2);
    }
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], double(p.client.sends + p.peer.sends) / (2.0 * trips)};
}

void Report(const char* name, const char* unit, const std::vector<Figure>& with,
            const std::vector<Figure>& without) {
  std::vector<double> a, b, ratio, sa, sb;
  for (size_t i = 0; i < with.size(); ++i) {
    a.push_back(with[i].value);
    b.push_back(without[i].value);
    ratio.push_back(with[i].value / without[i].value);
    sa.push_back(with[i].sendsPerLine);
    sb.push_back(without[i].sendsPerLine);
  }
  std::printf(
      "%-12s gap 5us: median %10.3f %s [%.3f..%.3f], %.4f sends/line | gap 0: median %10.3f %s "
      "[%.3f..%.3f], %.4f sends/line | ratio 5us/0 median %.3f [%.3f..%.3f]\n",
      name, Median(a), unit, *std::min_element(a.begin(), a.end()),
      *std::max_element(a.begin(), a.end()), Median(sa), Median(b), unit,
      *std::min_element(b.begin(), b.end()), *std::max_element(b.begin(), b.end()), Median(sb),
      Median(ratio), *std::min_element(ratio.begin(), ratio.end()),
      *std::max_element(ratio.begin(), ratio.end()));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const auto on = LineSendQueue::kDefaultDirectGap;
  const auto off = std::chrono::nanoseconds(0);
  struct Case {
    const char* name;
    const char* unit;
    std::function<Figure(std::chrono::nanoseconds)> run;
    std::vector<Figure> with = {}, without = {};
  };
  std::vector<Case> cases = {
      {"burst 1:1", "lines/s", [](std::chrono::nanoseconds g) { return FanOut(1, 300000, g); }},
      {"fan-out 3", "lines/s", [](std::chrono::nanoseconds g) { return FanOut(3, 100000, g); }},
      {"fan-out 10", "lines/s", [](std::chrono::nanoseconds g) { return FanOut(10, 30000, g); }},
      {"round trip", "us", [](std::chrono::nanoseconds g) { return RoundTrip(20000, g); }},
  };
  for (int r = 0; r < rounds; ++r)
    for (auto& c : cases) {
      // Alternate which goes first, so that neither always runs warm.
      if (r % 2) {
        c.without.push_back(c.run(off));
        c.with.push_back(c.run(on));
      } else {
        c.with.push_back(c.run(on));
        c.without.push_back(c.run(off));
      }
    }
  std::printf("bench_net_send: %d rounds, 64-byte lines on loopback\n", rounds);
  for (auto& c : cases) Report(c.name, c.unit, c.with, c.without);
  return 0;
}
