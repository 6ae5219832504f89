// Several threads publishing on one bus while peers connect, disconnect and
// bind (meant to run under ThreadSanitizer and AddressSanitizer too).
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "bus/core_support.h"

using namespace zarn_test;

namespace {

TEST(BusStress, PublishWhilePeersComeGoAndBind) {
  const int kPublishers = 3;
  Zarn hub("hub", "hub ready", nullptr, false);

  // The witness: a raw peer that stays connected and must see every
  // message of every publisher, once and in order.
  RawPeer witness;
  ASSERT_TRUE(witness.Connect(hub.GetApplicationPort()));
  ASSERT_TRUE(witness.Introduce("witness", 4999, {"^pub ([0-9]+) ([0-9]+)$"}));
  // Wait until the hub has stored the pattern: its publications reach us.
  ASSERT_TRUE(WaitUntil([&] { return hub.SendMsg("pub 99 0") == 1; }));

  std::atomic<bool> stopPublishing{false}, done{false};
  std::atomic<int> rawRounds{0}, linkRounds{0}, bindRounds{0};
  std::vector<int> published(kPublishers, 0);
  std::vector<std::thread> publishers, others;
  for (int t = 0; t < kPublishers; ++t) {
    publishers.emplace_back([&, t] {
      int i = 0;
      for (; !stopPublishing.load(); ++i) {
        hub.SendMsg("pub %d %d", t, i);
        if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      published[t] = i;
    });
  }
  // The witness reads as the messages come and checks their order.
  std::map<int, int> next;  // publisher -> next expected number
  std::string failure;
  std::thread reader([&] {
    for (;;) {
      std::string line = witness.ReadLine(std::chrono::milliseconds(20000));
      if (line.empty()) {
        failure = "witness starved";
        return;
      }
      int t = -1, i = -1;
      if (std::sscanf(line.c_str(), "2 0\x02%d\x03%d\x03\n", &t, &i) != 2) continue;  // not ours
      if (t == 99) continue;
      if (t == 98) return;  // the end marker
      if (i != next[t]) {
        failure = "publisher " + std::to_string(t) + " sent " + std::to_string(i) + " after " +
                  std::to_string(next[t] - 1);
        return;
      }
      ++next[t];
    }
  });
  // Raw peers that come, subscribe and go (some as duplicates, some with
  // a bad line).
  others.emplace_back([&] {
    for (int n = 0; !done.load(); ++n) {
      RawPeer p;
      if (!p.Connect(hub.GetApplicationPort())) continue;
      p.Introduce("churn" + std::to_string(n % 3), 6000 + n % 3, {"^pub", "^pub (.*)"});
      if (n % 4 == 3) p.Send("garbage\n");
      // Its introduction from the hub: the hub has taken the connection.
      p.ReadLine();
      ++rawRounds;
    }
  });
  // Buses that link to the hub and stop again.
  others.emplace_back([&] {
    RecordingMessages msgs;
    Zarn other("other", "", nullptr, false);
    other.BindMsg("^pub 1 (.*)", &msgs);
    while (!done.load()) {
      Link(other, hub);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      other.stop();
      ++linkRounds;
      // Breathing room for the hub's accept queue (backlog 5), which the
      // raw peers share.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // The hub binds and unbinds meanwhile; peers get the lines in flight.
  others.emplace_back([&] {
    RecordingMessages msgs;
    while (!done.load()) {
      int id = hub.BindMsg("^churn ([a-z]+)", &msgs);
      hub.UnbindMsg(id);
      ++bindRounds;
      // A whole millisecond: a shorter sleep only yields on Windows, and the
      // binding lines then flood every peer, the witness among them.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Enough of each kind of churn while publishing (bounded).
  EXPECT_TRUE(WaitUntil([&] { return rawRounds >= 300 && linkRounds >= 100 && bindRounds >= 2000; },
                        std::chrono::milliseconds(60000)));
  std::printf("churn: %d raw peers, %d bus links, %d bindings\n", rawRounds.load(),
              linkRounds.load(), bindRounds.load());
  stopPublishing.store(true);
  for (auto& t : publishers) t.join();
  done.store(true);
  for (auto& t : others) t.join();
  // Peers of the churn may still be closing; the witness is among them.
  EXPECT_GE(hub.SendMsg("pub 98 0"), 1);
  reader.join();
  ASSERT_EQ(failure, "");
  for (int t = 0; t < kPublishers; ++t) {
    EXPECT_GT(published[t], 0);
    EXPECT_EQ(next[t], published[t]) << "publisher " << t;
  }
}

}  // namespace
