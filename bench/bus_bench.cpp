// Publish-to-callback throughput and round-trip latency between two buses
// over loopback, side by side with two baselines measured in the same run:
// a raw TCP writer that sends one line per send() to a reader that frames
// lines, and libzmq PUSH/PULL (throughput) and REQ/REP (round trip).
// 64-byte messages everywhere. Prints medians over several runs, the
// ratios of the medians, and the median and range of the ratios taken run
// by run (each run measures Zarn and its baselines back to back, so its own
// ratios suffer less from a shared machine's changing load).
// Usage: bus_bench [messages-per-run] [round-trips-per-run] [runs]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bus/Zarn"

namespace {

using Clock = std::chrono::steady_clock;
const size_t kMessageSize = 64;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---------------------------------------------------------------- Zarn

// Counts deliveries and wakes the waiting thread at a target.
struct Counter : ZarnMessageCallback {
  std::mutex lock;  // pairs with cv; taken by the callback only at the target
  std::condition_variable cv;
  std::atomic<long> count{0};
  std::atomic<long> target{-1};
  void OnMessage(ZarnApplication*, int argc, const char**) override {
    if (argc != 1) std::abort();
    long n = ++count;
    if (n == target.load()) {
      std::lock_guard<std::mutex> hold(lock);
      cv.notify_all();
    }
  }
  void WaitFor(long n) {
    std::unique_lock<std::mutex> hold(lock);
    target.store(n);
    cv.wait(hold, [&] { return count.load() >= n; });
  }
};

// Answers every ping with a pong on its own bus.
struct Ponger : ZarnMessageCallback {
  Zarn* bus = nullptr;
  void OnMessage(ZarnApplication*, int argc, const char** argv) override {
    bus->SendMsg("pong %s", argc > 0 ? argv[0] : "");
  }
};

struct Link {
  Link() : pub("bench-pub", "", nullptr, false), sub("bench-sub", "", nullptr, false) {
    sub.BindMsg("^bench (.*)", &counter);
    pub.BindMsg("^pong (.*)", &pongs);
    ponger.bus = &sub;
    sub.BindMsg("^ping (.*)", &ponger);
    ZarnApplication* peer = new ZarnApplication(&pub);
    unsigned port = sub.GetApplicationPort();
    peer->Create("127.0.0.1", port);
    pub.AddApplication(peer);
    // Ready once the subscriber's patterns are in on the publisher.
    while (pub.SendMsg("bench warm%s", "") == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    counter.WaitFor(1);
  }
  Counter counter, pongs;
  Ponger ponger;
  Zarn pub, sub;
};

// Messages per second, publish to callback; *publishNs: the publishing
// thread's own time per SendMsg (the loop alone, not the wait for delivery).
double ZarnThroughput(Link& link, long n, const std::string& payload, double* publishNs) {
  long base = link.counter.count.load();
  auto t0 = Clock::now();
  for (long i = 0; i < n; ++i) link.pub.SendMsg("bench %s", payload.c_str());
  *publishNs = Seconds(Clock::now() - t0) * 1e9 / n;
  link.counter.WaitFor(base + n);
  return n / Seconds(Clock::now() - t0);
}

// Median round trip in microseconds.
double ZarnRoundTrip(Link& link, long n, const std::string& payload) {
  std::vector<double> us;
  us.reserve(n);
  for (long i = 0; i < n; ++i) {
    long base = link.pongs.count.load();
    auto t0 = Clock::now();
    link.pub.SendMsg("ping %s", payload.c_str());
    link.pongs.WaitFor(base + 1);
    us.push_back(Seconds(Clock::now() - t0) * 1e6);
  }
  return Median(us);
}

// ---------------------------------------------------------------- raw TCP

void TcpPair(int& a, int& b) {
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l, 1) != 0 ||
      ::getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    std::abort();
  a = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  b = ::accept(l, nullptr, nullptr);
  ::close(l);
  int one = 1;
  ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Counts LF-framed lines until n have come; returns when done.
void FrameLines(int fd, long n) {
  std::vector<char> buf(65536);
  long lines = 0;
  while (lines < n) {
    ssize_t got = ::recv(fd, buf.data(), buf.size(), 0);
    if (got <= 0) std::abort();
    for (const char* p = buf.data();
         (p = static_cast<const char*>(std::memchr(p, '\n', buf.data() + got - p))); ++p)
      ++lines;
  }
}

double TcpThroughput(long n, const std::string& line) {
  int a, b;
  TcpPair(a, b);
  std::thread reader([&] { FrameLines(b, n); });
  auto t0 = Clock::now();
  for (long i = 0; i < n; ++i)
    if (::send(a, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
      std::abort();
  reader.join();
  double r = n / Seconds(Clock::now() - t0);
  ::close(a);
  ::close(b);
  return r;
}

// Reads one LF-terminated line (lines are never split across the echo).
void ReadLine(int fd, std::string& pending) {
  char chunk[4096];
  while (pending.find('\n') == std::string::npos) {
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) std::abort();
    pending.append(chunk, static_cast<size_t>(got));
  }
  pending.erase(0, pending.find('\n') + 1);
}

double TcpRoundTrip(long n, const std::string& line) {
  int a, b;
  TcpPair(a, b);
  std::thread echo([&] {
    std::string pending;
    for (long i = 0; i < n; ++i) {
      ReadLine(b, pending);
      ::send(b, line.data(), line.size(), MSG_NOSIGNAL);
    }
  });
  std::vector<double> us;
  std::string pending;
  for (long i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    ::send(a, line.data(), line.size(), MSG_NOSIGNAL);
    ReadLine(a, pending);
    us.push_back(Seconds(Clock::now() - t0) * 1e6);
  }
  echo.join();
  ::close(a);
  ::close(b);
  return Median(us);
}

// ---------------------------------------------------------------- libzmq

std::string ZmqBind(void* s) {
  if (zmq_bind(s, "tcp://127.0.0.1:*") != 0) std::abort();
  char endpoint[256];
  size_t len = sizeof endpoint;
  zmq_getsockopt(s, ZMQ_LAST_ENDPOINT, endpoint, &len);
  return endpoint;
}

double ZmqPushPull(void* ctx, long n, const std::string& msg) {
  void* pull = zmq_socket(ctx, ZMQ_PULL);
  std::string ep = ZmqBind(pull);
  void* push = zmq_socket(ctx, ZMQ_PUSH);
  zmq_connect(push, ep.c_str());
  char buf[kMessageSize];
  // One message through first, so the connection is up before timing.
  zmq_send(push, msg.data(), msg.size(), 0);
  zmq_recv(pull, buf, sizeof buf, 0);
  std::thread receiver([&] {
    for (long i = 0; i < n; ++i)
      if (zmq_recv(pull, buf, sizeof buf, 0) < 0) std::abort();
  });
  auto t0 = Clock::now();
  for (long i = 0; i < n; ++i) zmq_send(push, msg.data(), msg.size(), 0);
  receiver.join();
  double r = n / Seconds(Clock::now() - t0);
  int zero = 0;
  zmq_setsockopt(push, ZMQ_LINGER, &zero, sizeof zero);
  zmq_close(push);
  zmq_close(pull);
  return r;
}

double ZmqReqRep(void* ctx, long n, const std::string& msg) {
  void* rep = zmq_socket(ctx, ZMQ_REP);
  std::string ep = ZmqBind(rep);
  void* req = zmq_socket(ctx, ZMQ_REQ);
  zmq_connect(req, ep.c_str());
  std::thread server([&] {
    char b[kMessageSize];
    for (long i = 0; i < n + 1; ++i) {
      if (zmq_recv(rep, b, sizeof b, 0) < 0) std::abort();
      zmq_send(rep, b, sizeof b, 0);
    }
  });
  char buf[kMessageSize];
  zmq_send(req, msg.data(), msg.size(), 0);  // warm-up round
  zmq_recv(req, buf, sizeof buf, 0);
  std::vector<double> us;
  for (long i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    zmq_send(req, msg.data(), msg.size(), 0);
    zmq_recv(req, buf, sizeof buf, 0);
    us.push_back(Seconds(Clock::now() - t0) * 1e6);
  }
  server.join();
  zmq_close(req);
  zmq_close(rep);
  return Median(us);
}

}  // namespace

int main(int argc, char** argv) {
  const long messages = argc > 1 ? std::atol(argv[1]) : 200000;
  const long trips = argc > 2 ? std::atol(argv[2]) : 10000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;

  // "bench " + payload = 64 bytes of message text; the raw and libzmq
  // baselines carry 64 bytes per message too (the raw line's last byte is
  // its LF).
  const std::string payload(kMessageSize - 6, 'x');
  const std::string line = std::string(kMessageSize - 1, 'x') + "\n";
  const std::string zmsg(kMessageSize, 'x');

  Link link;
  void* ctx = zmq_ctx_new();
  std::vector<double> zt, tt, qt, zr, tr, qr;
  std::vector<double> throughputRatio, roundTripRatio;  // Zarn / libzmq, run by run
  std::vector<double> publishNs;                        // per SendMsg, run by run
  for (int r = 0; r < runs; ++r) {
    double ns = 0;
    zt.push_back(ZarnThroughput(link, messages, payload, &ns));
    publishNs.push_back(ns);
    tt.push_back(TcpThroughput(messages, line));
    qt.push_back(ZmqPushPull(ctx, messages, zmsg));
    zr.push_back(ZarnRoundTrip(link, trips, payload));
    tr.push_back(TcpRoundTrip(trips, line));
    qr.push_back(ZmqReqRep(ctx, trips, zmsg));
    throughputRatio.push_back(zt.back() / qt.back());
    roundTripRatio.push_back(zr.back() / qr.back());
    std::fprintf(stderr,
                 "run %d: zarn %.0f/s %.1fus  tcp %.0f/s %.1fus  zmq %.0f/s %.1fus  "
                 "zarn/zmq %.2f %.2f  publish %.0fns\n",
                 r + 1, zt.back(), zr.back(), tt.back(), tr.back(), qt.back(), qr.back(),
                 throughputRatio.back(), roundTripRatio.back(), publishNs.back());
  }
  zmq_ctx_term(ctx);

  const double mzt = Median(zt), mtt = Median(tt), mqt = Median(qt);
  const double mzr = Median(zr), mtr = Median(tr), mqr = Median(qr);
  std::printf(
      "64-byte messages, loopback, medians of %d runs (%ld messages, %ld round trips each)\n", runs,
      messages, trips);
  std::printf("%-34s %14s %16s\n", "", "msgs/s", "round trip us");
  std::printf("%-34s %14.0f %16.1f\n", "Zarn bus to bus (pattern+capture)", mzt, mzr);
  std::printf("%-34s %14.0f %16.1f\n", "raw TCP, one line per send()", mtt, mtr);
  std::printf("%-34s %14.0f %16.1f\n", "libzmq PUSH/PULL, REQ/REP", mqt, mqr);
  std::printf("throughput Zarn / PUSH-PULL = %.2f   Zarn / raw TCP = %.2f\n", mzt / mqt, mzt / mtt);
  std::printf("round trip Zarn / REQ-REP = %.2f   Zarn / raw TCP = %.2f\n", mzr / mqr, mzr / mtr);
  auto range = [](const std::vector<double>& v) {
    return std::make_pair(*std::min_element(v.begin(), v.end()),
                          *std::max_element(v.begin(), v.end()));
  };
  const auto tRange = range(throughputRatio), rRange = range(roundTripRatio);
  std::printf("run by run: throughput Zarn / PUSH-PULL median %.2f (%.2f-%.2f)\n",
              Median(throughputRatio), tRange.first, tRange.second);
  std::printf("run by run: round trip Zarn / REQ-REP median %.2f (%.2f-%.2f)\n",
              Median(roundTripRatio), rRange.first, rRange.second);
  const auto pRange = range(publishNs);
  std::printf("publishing thread: median %.0f ns per SendMsg (%.0f-%.0f)\n", Median(publishNs),
              pRange.first, pRange.second);
  return 0;
}
