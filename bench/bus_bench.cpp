// Publishing between buses over loopback, side by side with libzmq in the
// same run, round by round (each round measures every case, Zarn and its
// anchor back to back, so that per-round ratios suffer less from a shared
// machine's changing load):
//   size S      one publisher bus to one subscriber bus in this process,
//               S-byte messages (64, 1024, 4000), one pattern with a
//               capture; messages per second and the publishing thread's
//               own processor time per message; anchor libzmq PUSH/PULL
//               (raw TCP, one line per send(), beside the 64-byte case)
//   round trip  64-byte ping answered by a pong from the subscriber's
//               callback; median time; anchor libzmq REQ/REP and raw TCP
//   fan-out K   one publisher bus to K subscriber buses, each a process of
//               its own (this program run with --subscriber), 64-byte
//               messages, one pattern with a capture per subscriber;
//               delivered messages per second, the publisher process's
//               processor time (all its threads) and the subscriber
//               processes' (together) per delivered message;
//               anchor libzmq PUB/SUB with K subscriber processes (no
//               high-water mark, so that nothing is dropped)
// Prints per case the medians, the ratio of the medians and the median and
// range of the per-round ratios Zarn / libzmq.
//
// Usage: bus_bench [--rounds R] [--messages N] [--trips T] [--deliveries D]
//                  [--sizes S,S,..] [--fanout K,K,..] [--distinct K,K,..]
//                  [--only size|trip|fanout]
//   N messages per size case (default 200000; fewer for larger sizes so
//   that each case moves at most 64 MiB), T round trips (10000), D
//   deliveries per fan-out case (500000, i.e. D/K messages), R rounds (9).
//   --distinct: also, for each K, K Zarn subscribers binding one pattern
//   text against K binding texts of their own that match alike (Zarn
//   only: the cost of a match per peer against one per text).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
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
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_util.h"
#include "bus/Zarn"
#include "support/child_process.h"
#include "support/command_input.h"

namespace {

using Clock = std::chrono::steady_clock;
using zarn_bench::Median;
using zarn_bench::ProcessCpuNs;
using zarn_bench::Range;
using zarn_bench::ThreadCpuNs;

const size_t kRoundTripSize = 64;
const size_t kFanOutSize = 64;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

long long MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Text: "<prefix><filler>" of exactly size bytes.
std::string Text(const std::string& prefix, size_t size, char filler) {
  return prefix + std::string(size > prefix.size() ? size - prefix.size() : 0, filler);
}

// ---------------------------------------------------------------- Zarn, in process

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
    if (!cv.wait_for(hold, std::chrono::seconds(120), [&] { return count.load() >= n; })) {
      std::fprintf(stderr, "messages missing: %ld of %ld\n", count.load(), n);
      std::exit(2);
    }
  }
};

// Answers every ping with a pong on its own bus.
struct Ponger : ZarnMessageCallback {
  Zarn* bus = nullptr;
  void OnMessage(ZarnApplication*, int argc, const char** argv) override {
    bus->SendMsg("pong %s", argc > 0 ? argv[0] : "");
  }
};

// Connect: makes pub connect to the bus listening on port.
void Connect(Zarn& pub, unsigned port) {
  ZarnApplication* peer = new ZarnApplication(&pub);
  peer->Create("127.0.0.1", port);
  pub.AddApplication(peer);
}

// WaitMatching: until a publish of message would reach k peers of pub.
void WaitMatching(Zarn& pub, const char* message, int k) {
  if (!zarn_bench::WaitUntil([&] { return pub.CountMatchingPeers(message) == k; }, 60000)) {
    std::fprintf(stderr, "%d subscribers did not come (%d)\n", k, pub.CountMatchingPeers(message));
    std::exit(2);
  }
}

struct Link {
  Link() : pub("bench-pub", "", nullptr, false), sub("bench-sub", "", nullptr, false) {
    sub.BindMsg("^bench (.*)", &counter);
    pub.BindMsg("^pong (.*)", &pongs);
    ponger.bus = &sub;
    sub.BindMsg("^ping (.*)", &ponger);
    Connect(pub, sub.GetApplicationPort());
    WaitMatching(pub, "bench x", 1);
  }
  Counter counter, pongs;
  Ponger ponger;
  Zarn pub, sub;
};

struct Rate {
  double perSecond = 0;      // messages (delivered) per second
  double threadNs = 0;       // the publishing thread's processor time per message
  double processNs = 0;      // the publisher process's, per delivered message
  double subscribersNs = 0;  // the subscriber processes' together, per delivered message
};

// OtherProcessCpuNs: the processor time of process pid so far (0 when it
// cannot be read).
double OtherProcessCpuNs(long pid) {
  clockid_t clock;
  timespec t;
  if (clock_getcpuclockid(static_cast<pid_t>(pid), &clock) != 0 || clock_gettime(clock, &t) != 0)
    return 0;
  return t.tv_sec * 1e9 + t.tv_nsec;
}

// Window: the most messages of size bytes a publisher runs ahead of the
// subscriber, so that the send queue stays far under its limit.
long Window(size_t size) { return std::max<long>(1000, static_cast<long>((16u << 20) / size)); }

Rate ZarnThroughput(Link& link, long n, size_t size) {
  const std::string payload = Text("", size - 6, 'x');  // "bench " + payload
  const long base = link.counter.count.load(), window = Window(size);
  const double cpu0 = ThreadCpuNs();
  const auto t0 = Clock::now();
  for (long i = 0; i < n; ++i) {
    link.pub.SendMsg("bench %s", payload.c_str());
    if ((i & 1023) == 1023 && i - (link.counter.count.load() - base) > window)
      link.counter.WaitFor(base + i - window / 2);
  }
  const double cpu = ThreadCpuNs() - cpu0;
  link.counter.WaitFor(base + n);
  return {n / Seconds(Clock::now() - t0), cpu / n, 0};
}

// Median round trip in microseconds.
double ZarnRoundTrip(Link& link, long n) {
  const std::string payload = Text("", kRoundTripSize - 5, 'x');  // "ping " + payload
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

Rate TcpThroughput(long n, size_t size) {
  const std::string line = Text("", size - 1, 'x') + "\n";
  int a, b;
  TcpPair(a, b);
  std::thread reader([&] { FrameLines(b, n); });
  const double cpu0 = ThreadCpuNs();
  auto t0 = Clock::now();
  for (long i = 0; i < n; ++i)
    if (::send(a, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
      std::abort();
  const double cpu = ThreadCpuNs() - cpu0;
  reader.join();
  Rate r{n / Seconds(Clock::now() - t0), cpu / n, 0};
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

double TcpRoundTrip(long n) {
  const std::string line = Text("", kRoundTripSize - 1, 'x') + "\n";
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

// ---------------------------------------------------------------- libzmq, in process

std::string ZmqBind(void* s) {
  if (zmq_bind(s, "tcp://127.0.0.1:*") != 0) std::abort();
  char endpoint[256];
  size_t len = sizeof endpoint;
  zmq_getsockopt(s, ZMQ_LAST_ENDPOINT, endpoint, &len);
  return endpoint;
}

Rate ZmqPushPull(void* ctx, long n, size_t size) {
  const std::string msg = Text("", size, 'x');
  void* pull = zmq_socket(ctx, ZMQ_PULL);
  std::string ep = ZmqBind(pull);
  void* push = zmq_socket(ctx, ZMQ_PUSH);
  zmq_connect(push, ep.c_str());
  std::vector<char> buf(size);
  // One message through first, so the connection is up before timing.
  zmq_send(push, msg.data(), msg.size(), 0);
  zmq_recv(pull, buf.data(), buf.size(), 0);
  std::thread receiver([&] {
    for (long i = 0; i < n; ++i)
      if (zmq_recv(pull, buf.data(), buf.size(), 0) < 0) std::abort();
  });
  const double cpu0 = ThreadCpuNs();
  auto t0 = Clock::now();
  for (long i = 0; i < n; ++i) zmq_send(push, msg.data(), msg.size(), 0);
  const double cpu = ThreadCpuNs() - cpu0;
  receiver.join();
  Rate r{n / Seconds(Clock::now() - t0), cpu / n, 0};
  int zero = 0;
  zmq_setsockopt(push, ZMQ_LINGER, &zero, sizeof zero);
  zmq_close(push);
  zmq_close(pull);
  return r;
}

double ZmqReqRep(void* ctx, long n) {
  void* rep = zmq_socket(ctx, ZMQ_REP);
  std::string ep = ZmqBind(rep);
  void* req = zmq_socket(ctx, ZMQ_REQ);
  zmq_connect(req, ep.c_str());
  std::thread server([&] {
    char b[kRoundTripSize];
    for (long i = 0; i < n + 1; ++i) {
      if (zmq_recv(rep, b, sizeof b, 0) < 0) std::abort();
      zmq_send(rep, b, sizeof b, 0);
    }
  });
  const std::string msg = Text("", kRoundTripSize, 'x');
  char buf[kRoundTripSize];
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

// ---------------------------------------------------------------- subscriber processes

// The subscriber side of a fan-out, run as `bus_bench --subscriber zarn
// [N]` (N: a pattern text of its own, see RunSubscriber) or `bus_bench
// --subscriber zmq ENDPOINT`. It writes "READY <port>" (the
// bus's port; 0 for libzmq), "WARM" at its first message, then obeys
// "target T" (answered "ARMED T"; "GOT T <ns>" follows, the monotonic
// clock, once T measured messages have come, those whose text starts
// "fan m") and "quit". Warm-up messages ("fan w...") are not counted.
class Subscriber {
 public:
  void Message(const char* text) {
    if (text[0] != 'm') {
      if (!m_warm.exchange(true)) Say("WARM");
      return;
    }
    const long n = ++m_count;
    if (n == m_target.load()) Say("GOT " + std::to_string(n) + " " + std::to_string(MonotonicNs()));
  }
  // Obey: the commands, until quit or the end of input.
  void Obey() {
    zarn_test::CommandInput input;
    std::string command;
    while (input.Next(Clock::now() + std::chrono::seconds(600), command) ==
           zarn_test::CommandInput::kCommand) {
      if (command == "quit") break;
      long t = 0;
      if (std::sscanf(command.c_str(), "target %ld", &t) == 1) {
        m_target.store(t);
        Say("ARMED " + std::to_string(t));
      }
    }
  }
  static void Say(const std::string& line) {
    static std::mutex lock;  // one line at a time
    std::lock_guard<std::mutex> hold(lock);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  }

 private:
  std::atomic<long> m_count{0};
  std::atomic<long> m_target{-1};
  std::atomic<bool> m_warm{false};
};

struct SubscriberCallback : ZarnMessageCallback {
  Subscriber* sub = nullptr;
  void OnMessage(ZarnApplication*, int argc, const char** argv) override {
    if (argc != 1) std::abort();
    sub->Message(argv[0]);
  }
};

int RunSubscriber(int argc, char** argv) {
  Subscriber sub;
  const std::string kind = argc > 2 ? argv[2] : "";
  if (kind == "zarn") {
    SubscriberCallback callback;
    callback.sub = &sub;
    Zarn* bus = new Zarn("bench-fan-sub", "", nullptr, false);
    // With a number: a pattern of its own that matches as "^fan (.*)" does
    // (the second branch never matches a fan-out message).
    const std::string pattern =
        argc > 3 ? std::string("^fan (.*)|^nomatch") + argv[3] + "$" : std::string("^fan (.*)");
    bus->BindMsg(pattern.c_str(), &callback);
    Subscriber::Say("READY " + std::to_string(bus->GetApplicationPort()));
    sub.Obey();
    std::_Exit(0);  // the publisher goes first; nothing here needs a clean end
  }
  if (kind == "zmq" && argc > 3) {
    void* ctx = zmq_ctx_new();
    void* s = zmq_socket(ctx, ZMQ_SUB);
    int zero = 0;
    zmq_setsockopt(s, ZMQ_RCVHWM, &zero, sizeof zero);
    zmq_setsockopt(s, ZMQ_SUBSCRIBE, "fan ", 4);
    if (zmq_connect(s, argv[3]) != 0) return 1;
    std::thread receiver([&] {
      char buf[256];
      for (;;) {
        int n = zmq_recv(s, buf, sizeof buf - 1, 0);
        if (n < 4) std::_Exit(n < 0 ? 3 : 4);
        buf[std::min(n, static_cast<int>(sizeof buf - 1))] = '\0';
        sub.Message(buf + 4);
      }
    });
    receiver.detach();
    Subscriber::Say("READY 0");
    sub.Obey();
    std::_Exit(0);
  }
  std::fprintf(stderr, "usage: bus_bench --subscriber zarn | --subscriber zmq ENDPOINT\n");
  return 1;
}

std::string g_self;  // this program, for the subscriber processes

// FanOutGroup: one publisher (a bus, or a PUB socket) and its K subscriber
// processes, kept for all the rounds.
class FanOutGroup {
 public:
  // distinct: each Zarn subscriber binds a pattern text of its own.
  FanOutGroup(bool zarn, int k, void* ctx, bool distinct = false) : m_zarn(zarn), m_k(k) {
    std::string endpoint;
    if (zarn) {
      m_bus.reset(new Zarn("bench-fan-pub", "", nullptr, false));
    } else {
      m_pub = zmq_socket(ctx, ZMQ_PUB);
      int zero = 0;
      zmq_setsockopt(m_pub, ZMQ_SNDHWM, &zero, sizeof zero);
      endpoint = ZmqBind(m_pub);
    }
    for (int i = 0; i < k; ++i) {
      std::vector<std::string> args = {"--subscriber", zarn ? "zarn" : "zmq"};
      if (!zarn) args.push_back(endpoint);
      if (zarn && distinct) args.push_back(std::to_string(i));
      m_subs.emplace_back(new zarn_test::ChildProcess(g_self, args));
    }
    for (auto& s : m_subs) {
      std::string rest;
      if (!WaitLine(*s, "READY", &rest)) Fail("a subscriber did not start", *s);
      if (zarn) Connect(*m_bus, static_cast<unsigned>(std::atol(rest.c_str())));
    }
    if (zarn) {
      WaitMatching(*m_bus, "fan m", k);
    } else {
      // The subscriptions reach the publisher some time after the connect:
      // warm-up messages until each subscriber had one.
      const auto deadline = Clock::now() + std::chrono::seconds(60);
      for (auto& s : m_subs) {
        while (s->Stdout().find("WARM\n") == std::string::npos) {
          if (Clock::now() > deadline) Fail("no warm-up message came", *s);
          zmq_send(m_pub, "fan w", 5, 0);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    }
  }
  ~FanOutGroup() {
    for (auto& s : m_subs) {
      s->Write("quit\n");
      s->CloseStdin();
    }
    for (auto& s : m_subs)
      if (s->WaitExit(std::chrono::seconds(10)) < 0) s->Signal(SIGKILL);
    m_subs.clear();
    if (m_pub) {
      int zero = 0;
      zmq_setsockopt(m_pub, ZMQ_LINGER, &zero, sizeof zero);
      zmq_close(m_pub);
    }
  }

  // Run: n messages to every subscriber; the figures per delivered message.
  Rate Run(long n) {
    m_sent += n;
    const std::string armed = "ARMED " + std::to_string(m_sent) + "\n";
    for (auto& s : m_subs) s->Write("target " + std::to_string(m_sent) + "\n");
    for (auto& s : m_subs)
      if (!s->WaitStdout(armed, std::chrono::seconds(30))) Fail("a subscriber was not armed", *s);
    const std::string text = Text("fan m", kFanOutSize, 'x');
    const char* payload = text.c_str() + 4;
    const double subs0 = SubscribersCpuNs();
    const double cpu0 = ThreadCpuNs(), process0 = ProcessCpuNs();
    const long long t0 = MonotonicNs();
    for (long i = 0; i < n; ++i) {
      if (m_zarn)
        m_bus->SendMsg("fan %s", payload);
      else
        zmq_send(m_pub, text.data(), text.size(), 0);
    }
    const double cpu = ThreadCpuNs() - cpu0;
    const std::string got = "GOT " + std::to_string(m_sent) + " ";
    long long last = t0;
    for (auto& s : m_subs) {
      std::string rest;
      if (!s->WaitStdout(got, std::chrono::seconds(120)) || !LineAfter(*s, got, &rest))
        Fail("messages missing", *s);
      last = std::max(last, std::atoll(rest.c_str()));
    }
    const double process = ProcessCpuNs() - process0;
    const double subs = SubscribersCpuNs() - subs0;
    const double delivered = static_cast<double>(n) * m_k;
    return {delivered / ((last - t0) / 1e9), cpu / delivered, process / delivered,
            subs / delivered};
  }

 private:
  double SubscribersCpuNs() const {
    double ns = 0;
    for (const auto& s : m_subs) ns += OtherProcessCpuNs(s->Pid());
    return ns;
  }
  static bool LineAfter(zarn_test::ChildProcess& s, const std::string& head, std::string* rest) {
    const std::string out = s.Stdout();
    const size_t at = out.rfind(head);
    if (at == std::string::npos) return false;
    const size_t lf = out.find('\n', at);
    if (lf == std::string::npos) return false;
    *rest = out.substr(at + head.size(), lf - at - head.size());
    return true;
  }
  static bool WaitLine(zarn_test::ChildProcess& s, const std::string& word, std::string* rest) {
    return s.WaitStdout(word + " ", std::chrono::seconds(30)) &&
           zarn_bench::WaitUntil([&] { return LineAfter(s, word + " ", rest); }, 5000);
  }
  [[noreturn]] static void Fail(const char* what, zarn_test::ChildProcess& s) {
    std::fprintf(stderr, "fan-out: %s: %s\n", what, s.Stderr().c_str());
    std::exit(2);
  }

  bool m_zarn;
  int m_k;
  long m_sent = 0;
  std::unique_ptr<Zarn> m_bus;
  void* m_pub = nullptr;
  std::vector<std::unique_ptr<zarn_test::ChildProcess>> m_subs;
};

// ---------------------------------------------------------------- report

// Pair: one figure of Zarn and of its anchor, round by round.
struct Pair {
  std::vector<double> zarn, anchor;
  void Add(double z, double a) {
    zarn.push_back(z);
    anchor.push_back(a);
  }
  // Print: what, the two medians with decimals places, their ratio, and
  // the median and range of the per-round ratios.
  void Print(const char* what, int decimals) const {
    std::vector<double> ratio;
    for (size_t i = 0; i < zarn.size(); ++i) ratio.push_back(zarn[i] / anchor[i]);
    const auto r = Range(ratio);
    std::printf("  %-30s zarn %10.*f  anchor %10.*f  ratio %.2f  per round %.2f (%.2f-%.2f)\n",
                what, decimals, Median(zarn), decimals, Median(anchor),
                Median(zarn) / Median(anchor), Median(ratio), r.first, r.second);
  }
};

std::vector<int> List(const char* text) {
  std::vector<int> v;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    if (std::atoi(item.c_str()) > 0) v.push_back(std::atoi(item.c_str()));
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--subscriber") == 0) return RunSubscriber(argc, argv);
  signal(SIGPIPE, SIG_IGN);  // a subscriber that died is seen by its missing lines
  g_self = "/proc/self/exe";
  {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) g_self.assign(path, static_cast<size_t>(n));
  }
  long messages = 200000, trips = 10000, deliveries = 500000;
  int rounds = 9;
  std::vector<int> sizes = {64, 1024, 4000}, fanOut = {1, 10, 50}, distinct;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--rounds")
      rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--messages")
      messages = std::max(1L, std::atol(argv[i + 1]));
    else if (a == "--trips")
      trips = std::max(1L, std::atol(argv[i + 1]));
    else if (a == "--deliveries")
      deliveries = std::max(1L, std::atol(argv[i + 1]));
    else if (a == "--sizes")
      sizes = List(argv[i + 1]);
    else if (a == "--fanout")
      fanOut = List(argv[i + 1]);
    else if (a == "--distinct")
      distinct = List(argv[i + 1]);
    else if (a == "--only")
      only = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 1;
    }
  }
  const bool doSizes = only.empty() || only == "size";
  const bool doTrips = only.empty() || only == "trip";
  const bool doFanOut = only.empty() || only == "fanout";
  for (int s : sizes)
    if (s < 8 || s > 4000) {
      std::fprintf(stderr, "sizes are 8 to 4000 bytes\n");
      return 1;
    }

  void* ctx = zmq_ctx_new();
  Link link;
  std::vector<std::unique_ptr<FanOutGroup>> zarnGroups, zmqGroups, sameGroups, distinctGroups;
  if (doFanOut) {
    for (int k : fanOut) {
      zarnGroups.emplace_back(new FanOutGroup(true, k, ctx));
      zmqGroups.emplace_back(new FanOutGroup(false, k, ctx));
    }
    for (int k : distinct) {
      sameGroups.emplace_back(new FanOutGroup(true, k, ctx));
      distinctGroups.emplace_back(new FanOutGroup(true, k, ctx, true));
    }
  }

  std::map<int, Pair> sizeRate, sizeCpu;
  Pair tcpRate, tcpCpu, tripZmq, tripTcp;
  std::map<int, Pair> fanRate, fanCpu, fanThread, fanSubs, samePub, sameThread;
  for (int r = 0; r < rounds; ++r) {
    if (doSizes)
      for (int size : sizes) {
        const long n = std::min<long>(messages, (64L << 20) / size);
        const Rate z = ZarnThroughput(link, n, static_cast<size_t>(size));
        const Rate q = ZmqPushPull(ctx, n, static_cast<size_t>(size));
        sizeRate[size].Add(z.perSecond, q.perSecond);
        sizeCpu[size].Add(z.threadNs, q.threadNs);
        if (size == 64) {
          const Rate t = TcpThroughput(n, 64);
          tcpRate.Add(z.perSecond, t.perSecond);
          tcpCpu.Add(z.threadNs, t.threadNs);
        }
        std::fprintf(stderr, "round %d size %d: zarn %.0f/s %.0fns  zmq %.0f/s %.0fns\n", r + 1,
                     size, z.perSecond, z.threadNs, q.perSecond, q.threadNs);
      }
    if (doTrips) {
      const double z = ZarnRoundTrip(link, trips);
      tripZmq.Add(z, ZmqReqRep(ctx, trips));
      tripTcp.Add(z, TcpRoundTrip(trips));
      std::fprintf(stderr, "round %d round trip: zarn %.1fus  zmq %.1fus\n", r + 1, z,
                   tripZmq.anchor.back());
    }
    if (doFanOut)
      for (size_t g = 0; g < fanOut.size(); ++g) {
        const int k = fanOut[g];
        const long n = std::max(1L, deliveries / k);
        Rate z, q;
        if (r % 2) {  // alternate which goes first
          q = zmqGroups[g]->Run(n);
          z = zarnGroups[g]->Run(n);
        } else {
          z = zarnGroups[g]->Run(n);
          q = zmqGroups[g]->Run(n);
        }
        fanRate[k].Add(z.perSecond, q.perSecond);
        fanCpu[k].Add(z.processNs, q.processNs);
        fanThread[k].Add(z.threadNs, q.threadNs);
        fanSubs[k].Add(z.subscribersNs, q.subscribersNs);
        std::fprintf(stderr,
                     "round %d fan-out %d: zarn %.0f/s %.0fns (thread %.0fns, subscribers %.0fns)  "
                     "zmq %.0f/s %.0fns (thread %.0fns, subscribers %.0fns)\n",
                     r + 1, k, z.perSecond, z.processNs, z.threadNs, z.subscribersNs, q.perSecond,
                     q.processNs, q.threadNs, q.subscribersNs);
      }
    if (doFanOut)
      for (size_t g = 0; g < distinct.size(); ++g) {
        const int k = distinct[g];
        const long n = std::max(1L, deliveries / k);
        Rate same, own;
        if (r % 2) {
          own = distinctGroups[g]->Run(n);
          same = sameGroups[g]->Run(n);
        } else {
          same = sameGroups[g]->Run(n);
          own = distinctGroups[g]->Run(n);
        }
        samePub[k].Add(same.processNs, own.processNs);
        sameThread[k].Add(same.threadNs, own.threadNs);
        std::fprintf(stderr,
                     "round %d fan-out %d, one pattern text: %.0fns (thread %.0fns)  texts of "
                     "their own: %.0fns (thread %.0fns)\n",
                     r + 1, k, same.processNs, same.threadNs, own.processNs, own.threadNs);
      }
  }
  zarnGroups.clear();
  zmqGroups.clear();
  sameGroups.clear();
  distinctGroups.clear();

  std::printf("bus_bench: %d rounds on loopback; medians, ratio of medians, per-round ratios\n",
              rounds);
  if (doSizes) {
    std::printf("one to one (N = %ld messages, at most 64 MiB per case), anchor PUSH/PULL:\n",
                messages);
    for (int size : sizes) {
      const std::string what = std::to_string(size) + " B msgs/s";
      sizeRate[size].Print(what.c_str(), 0);
      const std::string cpu = std::to_string(size) + " B publisher thread ns/msg";
      sizeCpu[size].Print(cpu.c_str(), 0);
    }
    std::printf("one to one, 64 B, anchor raw TCP (one line per send()):\n");
    tcpRate.Print("64 B msgs/s", 0);
    tcpCpu.Print("64 B publisher thread ns/msg", 0);
  }
  if (doTrips) {
    std::printf("round trip, 64 B (%ld trips per round):\n", trips);
    tripZmq.Print("us, anchor REQ/REP", 1);
    tripTcp.Print("us, anchor raw TCP", 1);
  }
  if (doFanOut) {
    std::printf(
        "fan-out, 64 B, K subscriber processes (%ld deliveries per case), anchor PUB/SUB:\n",
        deliveries);
    for (int k : fanOut) {
      const std::string rate = "K=" + std::to_string(k) + " delivered/s";
      fanRate[k].Print(rate.c_str(), 0);
      const std::string cpu = "K=" + std::to_string(k) + " publisher ns/delivered";
      fanCpu[k].Print(cpu.c_str(), 0);
      const std::string thread = "K=" + std::to_string(k) + " pub thread ns/deliv.";
      fanThread[k].Print(thread.c_str(), 0);
      const std::string subs = "K=" + std::to_string(k) + " subscribers ns/deliv.";
      fanSubs[k].Print(subs.c_str(), 0);
    }
    if (!distinct.empty())
      std::printf(
          "fan-out, 64 B, every subscriber binding one pattern text (zarn) or a text of its "
          "own matching alike (anchor):\n");
    for (int k : distinct) {
      const std::string pub = "K=" + std::to_string(k) + " publisher ns/delivered";
      samePub[k].Print(pub.c_str(), 0);
      const std::string thread = "K=" + std::to_string(k) + " pub thread ns/deliv.";
      sameThread[k].Print(thread.c_str(), 0);
    }
  }
  zmq_ctx_term(ctx);
  return 0;
}
