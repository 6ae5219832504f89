// A bus against peers that do not play along: silent or half-introduced
// connections, floods of them, peers that stop reading, over-long lines;
// and how long stop() takes with such peers.
#include <gtest/gtest.h>

#include <memory>

#include "bus/core_support.h"
#include "support/process_counts.h"

using namespace zarn_test;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// A connection that does not finish its introduction in time is closed
// with a trace line; one that does stays open.
TEST(Introduction, UnfinishedIsClosedAfterTheBound) {
  struct Case {
    const char* name;
    std::string sent;
    bool closed;
  };
  const Case cases[] = {
      {"silent", "", true},
      {"start only", "6 7100" STX "half\n", true},
      {"start and patterns", "6 7101" STX "half\n1 0" STX "^x\n", true},
      {"whole", Introduction(7102, "whole"), false},
  };
  RecordingApplications apps;
  Zarn bus("strict", "", &apps, false);
  bus.SetIntroductionTimeout(200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture trace;
    RawPeer raw;
    ASSERT_TRUE(raw.Connect(bus.GetApplicationPort()));
    if (!c.sent.empty()) {
      ASSERT_TRUE(raw.Send(c.sent));
    }
    const std::string line =
        "Quitting introduction not finished in time  127.0.0.1:" + std::to_string(raw.LocalPort()) +
        "\n";
    if (c.closed) {
      EXPECT_TRUE(raw.WaitClosed());
      EXPECT_TRUE(trace.Has(line));
    } else {
      // Several times the bound, still open.
      EXPECT_FALSE(raw.WaitClosed(milliseconds(800)));
      EXPECT_FALSE(trace.Contains("Quitting introduction"));
      EXPECT_EQ(apps.Connected(), 1u);
    }
  }
}

// A flood of silent connections: past the bound they are refused at
// accept, those held are closed once their introduction time is up, and
// descriptors and threads stay bounded; a real peer is served afterwards.
TEST(ConnectionBound, FloodOfSilentConnectionsStaysBounded) {
  const int kFlood = 2000;
  const unsigned kMax = 50;
  RecordingApplications apps;
  Zarn bus("flooded", "", &apps, false);
  bus.SetMaxConnections(kMax);
  bus.SetIntroductionTimeout(500);
  const int baseThreads = Threads(), baseFds = OpenDescriptors();
  TraceCapture trace;
  std::vector<std::unique_ptr<RawPeer>> flood;
  int maxThreads = 0, maxBusFds = 0;
  auto sample = [&] {
    maxThreads = std::max(maxThreads, Threads());
    // The flood's own client sockets are the test's, not the bus's.
    maxBusFds = std::max(maxBusFds, OpenDescriptors() - static_cast<int>(flood.size()));
  };
  for (int i = 0; i < kFlood; ++i) {
    flood.emplace_back(new RawPeer);
    ASSERT_TRUE(flood.back()->Connect(bus.GetApplicationPort())) << "connection " << i;
    if (i % 100 == 0) sample();
  }
  ASSERT_TRUE(WaitUntil(
      [&] {
        sample();
        return trace.Count("Connexion de ") + trace.Count("Connexion refused from ") >= kFlood;
      },
      milliseconds(20000)));
  EXPECT_TRUE(trace.Contains(": too many connections (50)\n"));
  std::printf(
      "flood of %d: %d accepted, %d refused; at most %d threads (%d before), %d bus "
      "descriptors (%d before)\n",
      kFlood, trace.Count("Connexion de "), trace.Count("Connexion refused from "), maxThreads,
      baseThreads, maxBusFds, baseFds);
  // Two threads and two descriptors (and the threads' handles on Windows)
  // per held connection, and some slack.
  EXPECT_LE(maxThreads, baseThreads + 2 * static_cast<int>(kMax) + 4);
  EXPECT_LE(maxBusFds,
            baseFds + 2 * (1 + zarn_test::kDescriptorsPerThread) * static_cast<int>(kMax) + 8);
  // The held ones go once their time is up.
  ASSERT_TRUE(WaitUntil([&] { return Threads() <= baseThreads; }, milliseconds(10000)));
  // A real peer is served.
  RawPeer real;
  ASSERT_TRUE(real.Connect(bus.GetApplicationPort()));
  ASSERT_TRUE(real.Introduce("real", 7200, {}));
  const std::string intro = Introduction(bus.GetApplicationPort(), "flooded");
  EXPECT_EQ(real.ReadBytes(intro.size()), intro);
  EXPECT_TRUE(WaitUntil([&] { return apps.Connected() == 1; }));
}

// The send budget over all connections: a peer that stops reading is
// closed as a slow consumer once the bus's queues together pass the bound,
// well before its own per-connection limit; the reading peer gets every
// message, in order.
TEST(SendBudget, SlowPeerIsClosedAndTheGoodOneGetsEverything) {
  const std::size_t kLimit = std::size_t(4) << 20;
  TraceCapture trace;
  RecordingApplications apps;
  Zarn hub("hub", "", &apps, false);
  hub.SetSendQueueMemoryLimit(kLimit);
  RawPeer slow;
  ASSERT_TRUE(slow.Connect(hub.GetApplicationPort()));
  ASSERT_TRUE(slow.Introduce("slow", 7301, {"^(.*)$"}));
  ASSERT_TRUE(WaitUntil([&] { return apps.Connected() == 1; }));
  ZarnApplication* slowPeer = hub.GetApplication("slow");
  ASSERT_NE(slowPeer, nullptr);

  RecordingMessages got;
  Zarn good("good", "", nullptr, false);
  good.BindMsg("^([0-9]+) ", &got);
  Link(good, hub);
  ASSERT_TRUE(WaitUntil([&] { return apps.Connected() == 2; }));

  const std::string filler(3000, 'f');
  int sent = 0;
  bool closed = false;
  while (sent < 40000 && !closed) {
    for (int k = 0; k < 100; ++k, ++sent) hub.SendMsg("%d %s", sent, filler.c_str());
    ASSERT_TRUE(got.WaitCount(static_cast<size_t>(sent) - 100, milliseconds(20000)));
    closed = trace.Contains("closing slow consumer");
  }
  ASSERT_TRUE(closed) << "no slow-consumer close after " << sent << " messages";
  EXPECT_TRUE(trace.Contains("CBufferedSocket::SignalWriter send queue limit " +
                             std::to_string(kLimit) +
                             " bytes passed, closing slow consumer socket"));
  // Closed by the budget, at most one message past it, far below its own
  // per-connection limit.
  EXPECT_LE(slowPeer->GetQueuedBytes(), kLimit + filler.size() + 16);
  ASSERT_TRUE(WaitUntil([&] { return hub.SendMsg("probe") == 0; }));
  EXPECT_EQ(hub.SendMsg("%d tail", sent), 1);
  ASSERT_TRUE(got.WaitCount(static_cast<size_t>(sent) + 1, milliseconds(30000)));
  auto calls = got.Calls();
  ASSERT_EQ(calls.size(), static_cast<size_t>(sent) + 1);
  for (int i = 0; i <= sent; ++i) ASSERT_EQ(calls[i].args[0], std::to_string(i));
}

class Direct : public ZarnDirectMessageCallback {
 public:
  void OnDirectMessage(ZarnApplication*, int, const char*) override { ++count; }
  std::atomic<int> count{0};
};

// An over-long line is discarded whole and answered as a bad line, then
// the connection is closed; no part of it is taken for a line of its own.
TEST(LongLine, IsAnsweredAsABadLineAndNothingOfItIsDelivered) {
  struct Case {
    const char* name;
    std::string line;
  };
  const Case cases[] = {
      {"plain", std::string(5000, 'x') + "\n"},
      // Padded to 4096 bytes, its tail a direct message of its own.
      {"tail looks like a line", std::string(4096, 'p') + "7 5" STX "tail\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Direct direct;
    RecordingApplications apps;
    Zarn bus("strict", "", &apps, false);
    bus.BindDirectMsg(&direct);
    TraceCapture trace;
    RawPeer raw;
    ASSERT_TRUE(raw.Connect(bus.GetApplicationPort()));
    ASSERT_TRUE(raw.Introduce("long", 7400, {}));
    ASSERT_TRUE(raw.Send("7 1" STX "before\n" + c.line + "7 2" STX "after\n"));
    std::string line;
    for (line = raw.ReadLine(); !line.empty() && line[0] != '3'; line = raw.ReadLine()) {
    }
    EXPECT_EQ(line, "3 3" STX "bad format request expected 'type id ...'\n");
    EXPECT_TRUE(raw.WaitClosed());
    EXPECT_TRUE(trace.Has("Erreur message trop long sans LF\n"));
    EXPECT_EQ(direct.count.load(), 1);  // only the line before it
  }
}

// stop() with peers that have stopped reading and hold queued data: the
// peers are closed together under one flush deadline.
TEST(StopBound, TenStalledPeers) {
  RecordingApplications apps;
  Zarn hub("hub", "", &apps, false);
  std::vector<std::unique_ptr<RawPeer>> stalled;
  std::vector<ZarnApplication*> peers;
  for (int i = 0; i < 10; ++i) {
    stalled.emplace_back(new RawPeer);
    ASSERT_TRUE(stalled.back()->Connect(hub.GetApplicationPort()));
    const std::string name = "stalled" + std::to_string(i);
    ASSERT_TRUE(stalled.back()->Introduce(name, 7500 + i, {"^(.*)$"}));
    ASSERT_TRUE(WaitUntil([&] { return hub.GetApplication(name.c_str()) != nullptr; }));
    peers.push_back(hub.GetApplication(name.c_str()));
  }
  ASSERT_TRUE(WaitUntil([&] { return apps.Connected() == 10; }));
  // Until every peer's socket buffers are full and its queue holds more.
  const std::string filler(3000, 's');
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (int k = 0; k < 100; ++k) hub.SendMsg("%s", filler.c_str());
        for (ZarnApplication* p : peers)
          if (p->GetQueuedBytes() < (std::size_t(1) << 20)) return false;
        return true;
      },
      milliseconds(20000)));
  const auto start = Clock::now();
  hub.stop();
  const long long took = MsSince(start);
  std::printf("stop() with 10 stalled peers: %lld ms\n", took);
  EXPECT_LE(took, 6000);
}

// stop() when every peer reads: no flush deadline is reached.
TEST(StopBound, TenReadingPeers) {
  RecordingApplications apps;
  Zarn hub("hub", "", &apps, false);
  // The recorders outlive the buses that call them.
  std::vector<std::unique_ptr<RecordingMessages>> got;
  std::vector<std::unique_ptr<Zarn>> readers;
  for (int i = 0; i < 10; ++i) {
    got.emplace_back(new RecordingMessages);
    readers.emplace_back(new Zarn(("reader" + std::to_string(i)).c_str(), "", nullptr, false));
    readers.back()->BindMsg("^(.*)$", got.back().get());
    Link(*readers.back(), hub);
  }
  ASSERT_TRUE(WaitUntil([&] { return apps.Connected() == 10; }));
  ASSERT_TRUE(WaitUntil([&] { return hub.SendMsg("ping") == 10; }));
  const auto start = Clock::now();
  hub.stop();
  const long long took = MsSince(start);
  std::printf("stop() with 10 reading peers: %lld ms\n", took);
  EXPECT_LE(took, 2000);
}

}  // namespace
