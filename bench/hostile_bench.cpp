// One peer holding N exponential patterns ((a+)+)+[bc] against a publisher,
// with a well-behaved peer (a real bus, registered after it) and a second
// publishing thread. For N = 1, 100 and 10,000, all in one run, prints the
// wall time of one SendMsg of 40 a's, the delay until the well-behaved peer
// has it, and the time of the second thread's SendMsg (a message the
// hostile peer rejects at once) made while the first is matching, beside
// the same SendMsg made alone (it grows with N: each pattern is tried,
// and fails at once); then the ratios of the N = 10,000 medians to the
// N = 1 ones (target: at most 2).
// Last, the cost of checking incoming captures (Zarn::SetCheckCaptures):
// delivery throughput with the check off and on, side by side.
// Usage: hostile_bench [runs] [messages-for-the-check]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include <vector>

#include "bus/Zarn"

namespace {

using Clock = std::chrono::steady_clock;
const char kHostile[] = "((a+)+)+[bc]";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void SendAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    off += static_cast<size_t>(n);
  }
}

// Waits until count reaches n (a callback notifies); aborts after a minute.
struct Waiter {
  std::mutex lock;  // guards count, when
  std::condition_variable cv;
  long count = 0;
  Clock::time_point when;
  void Add() {
    std::lock_guard<std::mutex> hold(lock);
    ++count;
    when = Clock::now();
    cv.notify_all();
  }
  Clock::time_point WaitFor(long n) {
    std::unique_lock<std::mutex> hold(lock);
    if (!cv.wait_for(hold, std::chrono::minutes(1), [&] { return count >= n; })) std::abort();
    return when;
  }
  long Count() {
    std::lock_guard<std::mutex> hold(lock);
    return count;
  }
};

struct Direct : ZarnDirectMessageCallback {
  Waiter seen;
  void OnDirectMessage(ZarnApplication*, int, const char*) override { seen.Add(); }
};
struct Messages : ZarnMessageCallback {
  Waiter seen;
  void OnMessage(ZarnApplication*, int, const char**) override { seen.Add(); }
};
struct Connections : ZarnApplicationCallback {
  Waiter seen;
  void OnApplicationConnected(ZarnApplication*) override { seen.Add(); }
  void OnApplicationDisconnected(ZarnApplication*) override {}
};

// A raw peer: introduces itself with N hostile patterns, then stays quiet
// (what the publisher sends it piles up unread in the socket buffer; a
// reader thread drains it so that it never stalls).
struct HostilePeer {
  int fd = -1;
  std::thread drain;
  HostilePeer(unsigned port, int patterns) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    std::string s = "6 4999\x02hostile\n";
    for (int i = 0; i < patterns; ++i) s += "1 " + std::to_string(i) + "\x02" + kHostile + "\n";
    s += "5 0\x02\n";
    SendAll(fd, s);
    drain = std::thread([this] {
      char buf[65536];
      while (::recv(fd, buf, sizeof buf, 0) > 0) {
      }
    });
  }
  ~HostilePeer() {
    ::shutdown(fd, SHUT_RDWR);
    drain.join();
    ::close(fd);
  }
  // Stores pattern 0 afresh (a new object, its count of used-up budgets
  // back to 0, so it is never dropped between runs), then a marker.
  void Renew() { SendAll(fd, std::string("1 0\x02") + kHostile + "\n7 1\x02sync\n"); }
};

struct Figures {
  std::vector<double> sendMs, deliveryMs, otherMs, otherIdleMs;
};

Figures RunCase(int n, int runs) {
  Connections pubApps;
  Direct direct;
  Zarn pub("hostile-pub", "", &pubApps, false);
  pub.BindDirectMsg(&direct);
  HostilePeer hostile(pub.GetApplicationPort(), n);
  pubApps.seen.WaitFor(1);

  Messages good;
  Zarn sub("good", "", nullptr, false);
  sub.BindMsg("^(a+)$", &good);
  ZarnApplication* link = new ZarnApplication(&sub);
  unsigned port = pub.GetApplicationPort();
  link->Create("127.0.0.1", port);
  sub.AddApplication(link);
  pubApps.seen.WaitFor(2);

  const std::string message(40, 'a');
  Figures f;
  for (int r = 0; r < runs; ++r) {
    hostile.Renew();
    direct.seen.WaitFor(r + 1);
    // The second publisher alone first, then while the first matches.
    auto t0 = Clock::now();
    pub.SendMsg("zzz");
    f.otherIdleMs.push_back(Ms(Clock::now() - t0));

    std::mutex lock;  // guards started
    std::condition_variable cv;
    bool started = false;
    double otherMs = 0;
    std::thread other([&] {
      {
        std::unique_lock<std::mutex> hold(lock);
        cv.wait(hold, [&] { return started; });
      }
      auto s = Clock::now();
      pub.SendMsg("zzz");
      otherMs = Ms(Clock::now() - s);
    });
    const long before = good.seen.Count();
    auto start = Clock::now();
    {
      std::lock_guard<std::mutex> hold(lock);
      started = true;
    }
    cv.notify_all();
    if (pub.SendMsg("%s", message.c_str()) != 1) std::abort();
    auto sent = Clock::now();
    auto delivered = good.seen.WaitFor(before + 1);
    other.join();
    f.sendMs.push_back(Ms(sent - start));
    f.deliveryMs.push_back(Ms(delivered - start));
    f.otherMs.push_back(otherMs);
  }
  pub.stop();
  sub.stop();
  return f;
}

void Print(const char* what, const std::vector<double>& v) {
  auto s = v;
  std::sort(s.begin(), s.end());
  std::printf("  %-34s median %9.3f ms  range %9.3f .. %9.3f\n", what, Median(v), s.front(),
              s.back());
}

// Messages per second from one bus to another's binding, with the
// subscriber checking captures or not.
double CheckThroughput(bool check, long messages) {
  Messages got;
  Zarn pub("check-pub", "", nullptr, false);
  Zarn sub("check-sub", "", nullptr, false);
  sub.SetCheckCaptures(check);
  sub.BindMsg("^temp ([0-9]+) ([a-z]+) (.*)$", &got);
  ZarnApplication* link = new ZarnApplication(&pub);
  unsigned port = sub.GetApplicationPort();
  link->Create("127.0.0.1", port);
  pub.AddApplication(link);
  while (pub.SendMsg("temp 1 warm up") == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  got.seen.WaitFor(1);
  const long base = got.seen.Count();
  auto t0 = Clock::now();
  for (long i = 0; i < messages; ++i) pub.SendMsg("temp %ld celsius hall north sensor 7", i);
  got.seen.WaitFor(base + messages);
  double rate = messages / std::chrono::duration<double>(Clock::now() - t0).count();
  pub.stop();
  sub.stop();
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const long checkMessages = argc > 2 ? std::atol(argv[2]) : 100000;
  std::printf("hostile_bench: %d runs per N; one SendMsg of 40 a's, hostile peer first\n", runs);
  std::vector<double> base(2), worst(2);
  for (int n : {1, 100, 10000}) {
    Figures f = RunCase(n, runs);
    std::printf("N = %d hostile patterns\n", n);
    Print("SendMsg wall time", f.sendMs);
    Print("delivery to the well-behaved peer", f.deliveryMs);
    Print("second publisher, while matching", f.otherMs);
    Print("second publisher, alone", f.otherIdleMs);
    std::printf("  second publisher, while matching / alone: %.2f\n",
                Median(f.otherMs) / Median(f.otherIdleMs));
    std::vector<double>& slot = n == 1 ? base : worst;
    slot = {Median(f.sendMs), Median(f.deliveryMs)};
  }
  std::printf("N = 10000 / N = 1: SendMsg %.2f, delivery %.2f (target at most 2)\n",
              worst[0] / base[0], worst[1] / base[1]);

  std::vector<double> off, on, ratio;
  for (int r = 0; r < runs; ++r) {
    double a = CheckThroughput(false, checkMessages);
    double b = CheckThroughput(true, checkMessages);
    off.push_back(a);
    on.push_back(b);
    ratio.push_back(b / a);
  }
  std::printf("capture check, %ld messages of 3 captures per run:\n", checkMessages);
  std::printf("  off %.0f msg/s, on %.0f msg/s (medians); on/off run by run median %.3f\n",
              Median(off), Median(on), Median(ratio));
  return 0;
}
