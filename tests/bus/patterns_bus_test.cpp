// What one peer's patterns may cost a bus, through the wire: the bounds on
// their number and size, the work budget of a publish and the notice and
// drop of a pattern that uses it up, a capture that the line cannot carry,
// the check of incoming captures, and the binding churn of a long-lived
// subscriber.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "bus/core_support.h"
#include "support/sockets.h"

using namespace zarn_test;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

const char kHostile[] = "((a+)+)+[bc]";
const std::string kFortyAs(40, 'a');

// A bus against a raw peer that speaks the protocol byte for byte.
class PatternsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus.reset(new Zarn("pub", "", &apps, false));
    ASSERT_NE(bus->GetApplicationPort(), 0u);
    bus->BindDirectMsg(&direct);
  }
  void TearDown() override { bus.reset(); }

  // Connects raw, reads the bus's introduction, introduces raw with
  // patterns (numbered from 0) and waits until the bus has them all.
  ZarnApplication* Join(RawPeer& raw, const std::string& name,
                        const std::vector<std::string>& patterns) {
    EXPECT_TRUE(raw.Connect(bus->GetApplicationPort()));
    std::string intro = Introduction(bus->GetApplicationPort(), "pub");
    EXPECT_EQ(raw.ReadBytes(intro.size()), intro);
    size_t before = apps.Connected();
    EXPECT_TRUE(raw.Introduce(name, 4000 + static_cast<int>(before), patterns));
    EXPECT_TRUE(WaitUntil([&] { return apps.Connected() > before; }));
    SyncFromRaw(raw);
    return apps.LastPeer();
  }
  // Every line raw sent before has been handled.
  void SyncFromRaw(RawPeer& raw) {
    size_t before = direct.Count();
    ASSERT_TRUE(raw.Send("7 999" STX "sync\n"));
    ASSERT_TRUE(WaitUntil([&] { return direct.Count() > before; }, milliseconds(20000)));
  }
  // The lines the bus sent raw up to now (a marker closes them).
  std::vector<std::string> Received(RawPeer& raw, ZarnApplication* peer) {
    bus->SendDirectMsg(peer, 998, "sync");
    std::vector<std::string> lines;
    for (;;) {
      std::string line = raw.ReadLine();
      if (line.empty() || line == "7 998" STX "sync\n") break;
      lines.push_back(line);
    }
    return lines;
  }

  TraceCapture trace;
  RecordingApplications apps;
  RecordingDirect direct;
  std::unique_ptr<Zarn> bus;
};

// Past either bound a pattern is refused with an Error naming it and a
// trace line; the connection stays and what was stored still works.
TEST_F(PatternsTest, PatternsPastTheBoundsAreRefused) {
  struct Case {
    const char* what;
    int maxCount;
    std::size_t maxBytes;
    std::vector<std::string> patterns;
    std::string error;  // for the last pattern; the others are stored
  };
  const Case cases[] = {
      {"count",
       3,
       1 << 20,
       {"^m", "^m", "^m", "^m"},
       "Error regexp id 3 over the bound of 3 patterns"},
      {"bytes",
       100,
       8 * 10,
       {"^m 3456", "^m", "^m"},  // 56 + 16 bytes of 80
       "Error regexp id 2 over the bound of 80 bytes of patterns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bus->SetMaxPeerPatterns(c.maxCount);
    bus->SetMaxPeerPatternBytes(c.maxBytes);
    RawPeer raw;
    ZarnApplication* peer = Join(raw, c.what, {});
    std::string lines;
    for (size_t i = 0; i < c.patterns.size(); ++i)
      lines += "1 " + std::to_string(i) + STX + c.patterns[i] + "\n";
    ASSERT_TRUE(raw.Send(lines));
    SyncFromRaw(raw);
    EXPECT_EQ(Received(raw, peer), std::vector<std::string>{"3 3" STX + c.error + "\n"});
    EXPECT_TRUE(trace.Has("ZarnApplication " + c.error + "\n"));
    EXPECT_EQ(bus->SendMsg("m 345678"), static_cast<int>(c.patterns.size()) - 1);
    // Removing one makes room again.
    ASSERT_TRUE(raw.Send("4 0" STX "\n1 9" STX "^m\n"));
    SyncFromRaw(raw);
    EXPECT_EQ(bus->SendMsg("m 345678"), static_cast<int>(c.patterns.size()) - 1);
    std::vector<std::string> got = Received(raw, peer);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "2 9" STX "\n");
  }
}

// The pattern that uses up the budget of a publish is named to its peer;
// the patterns after it are not tried; after three such messages it is
// dropped, and the peer's other patterns are all served again.
TEST_F(PatternsTest, ExhaustedPatternIsNamedThenDropped) {
  RawPeer raw;
  ZarnApplication* peer = Join(raw, "hostile", {"aaa", "x", "x", "x", "x", kHostile, "^a", "b"});
  const std::string over = "3 3" STX "Error regexp id 5 over the work budget of one message\n";
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bus->SendMsg("%s", kFortyAs.c_str()), 1);
    EXPECT_EQ(Received(raw, peer), (std::vector<std::string>{"2 0" STX "\n", over}));
  }
  EXPECT_EQ(bus->SendMsg("%s", kFortyAs.c_str()), 1);
  EXPECT_EQ(Received(raw, peer),
            (std::vector<std::string>{
                "2 0" STX "\n",
                "3 3" STX "Error regexp id 5 dropped after 3 messages over the work budget\n"}));
  EXPECT_EQ(trace.Count("ZarnApplication Error regexp id 5 over the work budget of one message\n"),
            2);
  EXPECT_TRUE(trace.Has(
      "ZarnApplication Error regexp id 5 dropped after 3 messages over the work budget\n"));
  EXPECT_EQ(bus->SendMsg("%s", kFortyAs.c_str()), 2);
  EXPECT_EQ(Received(raw, peer), (std::vector<std::string>{"2 0" STX "\n", "2 6" STX "\n"}));
  // Dropped as if removed: the peer may store it again, under any number.
  ASSERT_TRUE(raw.Send(std::string("1 5" STX) + kHostile + "\n"));
  SyncFromRaw(raw);
  EXPECT_EQ(bus->SendMsg("%s", kFortyAs.c_str()), 1);
  EXPECT_EQ(Received(raw, peer), (std::vector<std::string>{"2 0" STX "\n", over}));
}

// Peers binding the same texts, under numbers of their own, each get their
// own lines with the captures, from one match per text. A hostile text two
// peers share, each with the whole budget left for it, is run once per
// publish, and each peer is told of it and drops it for itself.
TEST_F(PatternsTest, PeersBindingTheSameTextsEachGetTheirLines) {
  RawPeer one, two, many;
  ZarnApplication* onePeer = Join(one, "one", {kHostile, "^sensor/1 (.*)", "^sensor/2 (.*)"});
  ZarnApplication* twoPeer = Join(two, "two", {kHostile, "x", "^sensor/2 (.*)", "^sensor/1 (.*)"});
  std::vector<std::string> prefixes;
  for (int n = 100; n < 300; ++n) prefixes.push_back("^sensor/" + std::to_string(n) + " (.*)");
  prefixes.push_back("(.*)/1 (.*)");
  ZarnApplication* manyPeer = Join(many, "many", prefixes);

  EXPECT_EQ(bus->SendMsg("sensor/1 on"), 3);
  EXPECT_EQ(Received(one, onePeer), std::vector<std::string>{"2 1" STX "on" ETX "\n"});
  EXPECT_EQ(Received(two, twoPeer), std::vector<std::string>{"2 3" STX "on" ETX "\n"});
  EXPECT_EQ(Received(many, manyPeer),
            std::vector<std::string>{"2 200" STX "sensor" ETX "on" ETX "\n"});
  EXPECT_EQ(bus->SendMsg("sensor/250 off"), 1);
  EXPECT_EQ(Received(many, manyPeer), std::vector<std::string>{"2 150" STX "off" ETX "\n"});

  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    const std::string notice =
        i < 3 ? "3 3" STX "Error regexp id 0 over the work budget of one message\n"
              : "3 3" STX "Error regexp id 0 dropped after 3 messages over the work budget\n";
    EXPECT_EQ(bus->SendMsg("%s", kFortyAs.c_str()), 0);
    EXPECT_EQ(Received(one, onePeer), std::vector<std::string>{notice});
    EXPECT_EQ(Received(two, twoPeer), std::vector<std::string>{notice});
    EXPECT_EQ(Received(many, manyPeer), std::vector<std::string>{});
  }
  EXPECT_EQ(trace.Count("match abandoned"), 3);
  EXPECT_EQ(bus->SendMsg("%s", kFortyAs.c_str()), 0);
  EXPECT_EQ(Received(one, onePeer), std::vector<std::string>{});
  EXPECT_EQ(trace.Count("match abandoned"), 3);
}

// Peers binding one text under one number share the line built for the
// first of them; a peer with another number gets its own, and the next
// message (of the same length, from the same buffer, so its captures sit
// where the last ones did, and the last peer's number the first one's)
// gets lines of its own captures, not the last message's.
TEST_F(PatternsTest, PeersSharingATextAndItsNumberGetTheLineOfEachMessage) {
  RawPeer a, b, c, d;
  ZarnApplication* aPeer = Join(a, "a", {"^sensor/1 (.*)"});
  ZarnApplication* bPeer = Join(b, "b", {"^sensor/1 (.*)"});
  ZarnApplication* cPeer = Join(c, "c", {"x", "^sensor/1 (.*)"});
  ZarnApplication* dPeer = Join(d, "d", {"^sensor/1 (.*)"});
  for (const char* word : {"on", "up", "on"}) {
    SCOPED_TRACE(word);
    const std::string line = std::string(STX) + word + ETX "\n";
    EXPECT_EQ(bus->SendMsg("sensor/1 %s", word), 4);
    EXPECT_EQ(Received(a, aPeer), std::vector<std::string>{"2 0" + line});
    EXPECT_EQ(Received(b, bPeer), std::vector<std::string>{"2 0" + line});
    EXPECT_EQ(Received(c, cPeer), std::vector<std::string>{"2 1" + line});
    EXPECT_EQ(Received(d, dPeer), std::vector<std::string>{"2 0" + line});
  }
  // A line refused for one peer is refused, and traced, for each.
  EXPECT_EQ(bus->SendMsg("sensor/1 a" ETX "b"), 0);
  EXPECT_EQ(trace.Count("a capture holds an ETX byte"), 4);
  EXPECT_EQ(bus->SendMsg("sensor/1 ok"), 4);
  EXPECT_EQ(Received(a, aPeer), std::vector<std::string>{"2 0" STX "ok" ETX "\n"});
}

// A capture holding an ETX would arrive as two: that Msg is not sent and
// not counted, the peer's other matches are.
TEST_F(PatternsTest, CaptureHoldingAnEtxIsNotSent) {
  RawPeer raw;
  ZarnApplication* peer = Join(raw, "etx", {"^etx (.*)", "^etx", "^(e)tx"});
  EXPECT_EQ(bus->SendMsg("etx a" ETX "b"), 2);
  EXPECT_TRUE(trace.Has("Zarn: line type 2 id 0 not sent, a capture holds an ETX byte\n"));
  EXPECT_EQ(Received(raw, peer),
            (std::vector<std::string>{"2 1" STX "\n", "2 2" STX "e" ETX "\n"}));
}

// The amplification case: a peer with 1000 exponential patterns costs a
// publish no more than one of them, so a peer registered after it gets the
// message soon, and another publisher, whose message that peer rejects at
// once, is not held up meanwhile. The bounds are generous; unbounded, the
// publish took about 43 s.
TEST_F(PatternsTest, ThousandHostilePatternsHoldUpNoOne) {
  RawPeer hostile;
  std::vector<std::string> patterns(1000, kHostile);
  ZarnApplication* hostilePeer = Join(hostile, "hostile", patterns);
  RawPeer good;
  ZarnApplication* goodPeer = Join(good, "good", {"^(a+)$"});
  ASSERT_NE(hostilePeer, goodPeer);

  std::atomic<long long> otherMs{-1};
  std::atomic<int> otherLines{-1};
  auto start = steady_clock::now();
  std::thread other([&] {
    auto otherStart = steady_clock::now();
    otherLines = bus->SendMsg("zzz");
    otherMs = std::chrono::duration_cast<milliseconds>(steady_clock::now() - otherStart).count();
  });
  EXPECT_EQ(bus->SendMsg("%s", kFortyAs.c_str()), 1);
  EXPECT_EQ(good.ReadLine(milliseconds(20000)), "2 0" STX + kFortyAs + ETX "\n");
  auto delivered = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
  other.join();
  // One exhausted budget takes about 40 ms here, 1.2 s under a sanitizer.
  EXPECT_LT(delivered, 10000);
  EXPECT_EQ(otherLines.load(), 0);
  EXPECT_LT(otherMs.load(), 10000);
  EXPECT_EQ(hostile.ReadLine(),
            "3 3" STX "Error regexp id 0 over the work budget of one message\n");
  EXPECT_EQ(trace.Count("match abandoned"), 1);
}

// With the check on, a forged Msg whose argument no match of the bound
// pattern could give is dropped; with it off (the default) it is delivered.
TEST_F(PatternsTest, CheckCapturesDropsForgedMessages) {
  RecordingMessages msgs;
  RawPeer raw;
  Join(raw, "forger", {});
  ASSERT_EQ(bus->BindMsg("^temp ([0-9]+)$", &msgs), 0);
  ASSERT_EQ(raw.ReadLine(), "1 0" STX "^temp ([0-9]+)$\n");
  struct Case {
    bool check;
    const char* line;
    bool delivered;
  };
  const Case cases[] = {
      {false, "2 0" STX "; rm -rf /" ETX "\n", true},
      {true, "2 0" STX "; rm -rf /" ETX "\n", false},
      {true, "2 0" STX "42" ETX "\n", true},
      {true, "2 0" STX "4" ETX "2" ETX "\n", false},
      {true, "2 0" STX "\n", false},
      {false, "2 0" STX "\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    bus->SetCheckCaptures(c.check);
    trace.Clear();
    size_t before = msgs.Count();
    ASSERT_TRUE(raw.Send(c.line));
    SyncFromRaw(raw);
    EXPECT_EQ(msgs.Count(), before + (c.delivered ? 1 : 0));
    EXPECT_EQ(trace.Contains("Zarn: Msg for binding 0 dropped, its "), !c.delivered);
  }
  bus->SetCheckCaptures(true);
  ASSERT_TRUE(raw.Send("2 0" STX "; rm -rf /" ETX "\n"));
  SyncFromRaw(raw);
  EXPECT_TRUE(
      trace.Has("Zarn: Msg for binding 0 dropped, its 1 arguments cannot be captures of its "
                "pattern\n"));
}

// A subscriber that binds and unbinds for a long time (70,000 numbers, past
// any fixed table) still gets what it binds next, from a real bus found on
// a domain of the test's own.
TEST(PatternChurn, SubscriberBindsAndUnbindsSeventyThousandTimes) {
  RecordingApplications pubApps, subApps;
  RecordingMessages msgs;
  Zarn pub("pub", "", &pubApps, false);
  Zarn sub("sub", "", &subApps, false);
  const std::string domain = TestDomain();
  pub.start(domain.c_str());
  sub.start(domain.c_str());
  ASSERT_TRUE(WaitUntil([&] { return pubApps.Connected() >= 1 && subApps.Connected() >= 1; },
                        milliseconds(10000)));
  for (int i = 0; i < 70000; ++i) {
    const int id = sub.BindMsg("^churn (.*)", &msgs);
    ASSERT_EQ(id, i);
    sub.UnbindMsg(id);
  }
  ASSERT_EQ(sub.BindMsg("^after ([0-9]+)", &msgs), 70000);
  // The publisher has it once it has handled every line before it.
  ASSERT_TRUE(WaitUntil([&] { return pub.SendMsg("after 7") == 1; }, milliseconds(30000)));
  ASSERT_TRUE(msgs.WaitCount(1));
  EXPECT_EQ(msgs.Calls()[0].args, std::vector<std::string>{"7"});
  EXPECT_EQ(pub.SendMsg("churn x"), 0);  // every earlier binding is gone
  pub.stop();
  sub.stop();
}

}  // namespace

namespace {

// The queries on peers' patterns: which peers a message would reach and
// what each has bound, answered from what the bus holds without a line on
// the wire and without counting a used-up budget against a pattern.
TEST_F(PatternsTest, QueriesCountMatchingPeersAndListPatternsWithoutSending) {
  RawPeer a;
  ZarnApplication* peerA = Join(a, "a", {"^m (.*)", "^both"});
  RawPeer b;
  ZarnApplication* peerB = Join(b, "b", {"^x", "^both", "x", kHostile, "^a"});
  // Connected and patterns sent, but its introduction never ends.
  RawPeer pending;
  ASSERT_TRUE(pending.Connect(bus->GetApplicationPort()));
  ASSERT_TRUE(pending.Send("6 4999" STX "pending\n1 0" STX "^\n"));
  SyncFromRaw(pending);

  struct Case {
    const char* message;
    int peers;
  } cases[] = {
      {"m 1", 1}, {"both", 2},
      {"x", 1},   {"zzz", 0},             // "^" of the peer still introducing would match anything
      {"", 0},    {kFortyAs.c_str(), 0},  // b's hostile pattern uses the budget up before "^a"
  };
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.message);
      EXPECT_EQ(bus->CountMatchingPeers(c.message), c.peers);
    }
  }
  EXPECT_EQ(bus->CountMatchingPeers(nullptr), 0);
  EXPECT_TRUE(Received(a, peerA).empty());
  EXPECT_TRUE(Received(b, peerB).empty());
  // Three queries used the budget up, none counted: a publish still finds
  // the pattern there, reported over the budget for the first time.
  EXPECT_EQ(bus->SendMsg("%s", kFortyAs.c_str()), 1);  // to the peer still introducing
  EXPECT_EQ(Received(b, peerB),
            std::vector<std::string>{"3 3" STX
                                     "Error regexp id 3 over the work budget of one message\n"});

  typedef std::vector<std::pair<int, std::string>> Texts;
  Texts got{{42, "stale"}};
  EXPECT_TRUE(bus->GetPeerPatterns(peerA, got));
  EXPECT_EQ(got, (Texts{{0, "^m (.*)"}, {1, "^both"}}));
  EXPECT_FALSE(bus->GetPeerPatterns(nullptr, got));
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(a.Send("4 0" STX "\n1 7" STX "^seven\n1 1" STX "^replaced\n"));
  SyncFromRaw(a);
  peerA->GetPatterns(got);
  EXPECT_EQ(got, (Texts{{1, "^replaced"}, {7, "^seven"}}));
  EXPECT_EQ(bus->CountMatchingPeers("both"), 1);
  EXPECT_EQ(bus->CountMatchingPeers("seven"), 1);

  // A closed peer counts no more (its socket closes just after the
  // disconnected callback).
  b.Close();
  EXPECT_TRUE(WaitUntil([&] { return bus->CountMatchingPeers("x") == 0; }));
  got = {{42, "stale"}};
  EXPECT_TRUE(WaitUntil([&] { return !bus->GetPeerPatterns(peerB, got); }));  // perhaps released
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(bus->CountMatchingPeers("seven"), 1);  // a still counts
}

}  // namespace
