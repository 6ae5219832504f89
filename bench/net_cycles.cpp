// bench_net_cycles [cycles]: opens and closes connected pairs of line
// sockets (10000 by default), then prints the process's thread and
// descriptor counts before and after, the time per cycle, the processor
// time an idle connected pair uses, and one-way line throughput.
// Exit status 1 when a count did not come back or a cycle failed.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "net/BufferedSocket.h"
#include "tests/support/process_counts.h"

namespace {

using zarn_test::OpenDescriptors;
using zarn_test::Threads;

double CpuMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

bool WaitUntil(const std::function<bool()>& pred, int ms = 5000) {
  return zarn_bench::WaitUntil(pred, ms);
}

class Line : public CBufferedSocket {
 public:
  ~Line() override {
    Close();
    WaitThreadsEnded(kCloseWaitMs);
  }
  using CBufferedSocket::OnReceive;
  void OnReceive(char* line) override {
    ++lines;
    if (echo) SignalWriter((std::string(line) + "\n").c_str());
  }
  void OnClose(int) override { Close(); }
  std::atomic<long> lines{0};
  bool echo = false;
};

class Server : public Line {
 public:
  void OnAccept(int) override {
    auto s = std::make_unique<Line>();
    s->echo = true;
    Accept(*s, nullptr, nullptr);
    std::lock_guard<std::mutex> hold(lock);
    accepted.push_back(std::move(s));
  }
  std::unique_ptr<Line> Take() {
    std::lock_guard<std::mutex> hold(lock);
    if (accepted.empty()) return nullptr;
    auto s = std::move(accepted.back());
    accepted.pop_back();
    return s;
  }
  std::mutex lock;  // guards accepted
  std::vector<std::unique_ptr<Line>> accepted;
};

unsigned PortOf(SOCKET s) {
  sockaddr_in a;
  socklen_t l = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  return ntohs(a.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 10000;
  int failures = 0;
  const int fds0 = OpenDescriptors(), threads0 = Threads();
  auto start = std::chrono::steady_clock::now();
  {
    Server server;
    if (server.Create(0, SOCK_STREAM, "127.0.0.1") != 0 || server.Listen(64) != 0) return 1;
    const unsigned port = PortOf(server.m_hSocket);
    for (int i = 0; i < cycles; ++i) {
      auto client = std::make_unique<Line>();
      if (client->Create() != 0 || client->Connect("127.0.0.1", port) != 0) {
        ++failures;
        continue;
      }
      client->SignalWriter("ping\n");
      std::unique_ptr<Line> peer;
      if (!WaitUntil([&] { return client->lines == 1 && (peer = server.Take()) != nullptr; })) {
        ++failures;
        continue;
      }
      if (i % 2) {
        client->Close();  // the peer sees the end and closes on its reader
      } else {
        peer->Close();
        client->Close();
      }
      if (!peer->WaitThreadsEnded(5000)) ++failures;
    }
  }
  const double perCycleUs =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
      (cycles > 0 ? cycles : 1);
  WaitUntil([&] { return OpenDescriptors() == fds0 && Threads() == threads0; }, 5000);
  const int fds1 = OpenDescriptors(), threads1 = Threads();
  std::printf("cycles %d (failed %d), %.1f us per cycle\n", cycles, failures, perCycleUs);
  std::printf("threads before %d after %d\n", threads0, threads1);
  std::printf("descriptors before %d after %d\n", fds0, fds1);

  // An idle connected pair: four threads waiting.
  double idleMs = -1, wallMs = 0, linesPerSec = 0;
  {
    Server server;
    server.Create(0, SOCK_STREAM, "127.0.0.1");
    server.Listen(4);
    Line client;
    client.Create();
    client.Connect("127.0.0.1", PortOf(server.m_hSocket));
    client.SignalWriter("ping\n");
    WaitUntil([&] { return client.lines == 1; });
    std::unique_ptr<Line> peer;
    WaitUntil([&] { return (peer = server.Take()) != nullptr; });
    double cpu = CpuMs();
    auto t = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
    idleMs = CpuMs() - cpu;

    // One-way throughput of 64-byte lines (63 bytes and LF).
    peer->echo = false;
    const long kLines = 2000000;
    const std::string line(63, 'm');
    const std::string text = line + "\n";
    t = std::chrono::steady_clock::now();
    for (long i = 0; i < kLines; ++i) {
      client.SignalWriter(text.c_str());
      if ((i & 0xffff) == 0) WaitUntil([&] { return client.GetQueuedBytes() < (8u << 20); });
    }
    WaitUntil([&] { return peer->lines == kLines + 1; }, 60000);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    linesPerSec = (peer->lines - 1) / s;
    peer.reset();
  }
  std::printf("idle pair: %.2f ms of processor time in %.0f ms\n", idleMs, wallMs);
  std::printf("throughput: %.0f lines of 64 bytes per second (%.1f MB/s)\n", linesPerSec,
              linesPerSec * 64 / 1e6);
  return (failures || fds1 != fds0 || threads1 != threads0) ? 1 : 0;
}
