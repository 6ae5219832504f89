// A peer that stops reading: its connection is closed as a slow consumer
// once its send queue passes the limit, and the other peers go on.
#include <gtest/gtest.h>

#include "bus/core_support.h"

using namespace zarn_test;

namespace {

TEST(SlowConsumer, IsClosedAndOthersAreUnaffected) {
  TraceCapture trace;
  RecordingApplications apps;
  Zarn hub("hub", "", &apps, false);

  // The slow one subscribes to everything and then never reads.
  RawPeer slow;
  ASSERT_TRUE(slow.Connect(hub.GetApplicationPort()));
  ASSERT_TRUE(slow.Introduce("slow", 7001, {"^(.*)$"}));
  ASSERT_TRUE(WaitUntil([&] { return apps.Connected() == 1; }));
  ZarnApplication* slowPeer = hub.GetApplication("slow");
  ASSERT_NE(slowPeer, nullptr);
  const std::size_t limit = CBufferedSocket::kDefaultSendQueueLimit;
  EXPECT_EQ(slowPeer->GetSendQueueLimit(), limit);

  // A healthy bus that reads everything.
  RecordingApplications fastApps;
  RecordingMessages got;
  Zarn fast("fast", "", &fastApps, false);
  fast.BindMsg("^([0-9]+) ", &got);
  Link(fast, hub);
  ASSERT_TRUE(WaitUntil([&] { return apps.Connected() == 2; }));

  const std::string filler(3000, 'f');
  int sent = 0;
  bool closed = false;
  // Paced by the fast peer, so that only the one that does not read falls
  // behind; loopback buffers take a few MiB before its queue grows at all.
  while (sent < 60000 && !closed) {
    for (int k = 0; k < 100; ++k, ++sent) hub.SendMsg("%d %s", sent, filler.c_str());
    ASSERT_TRUE(got.WaitCount(static_cast<size_t>(sent) - 100, std::chrono::milliseconds(20000)));
    closed = trace.Contains("closing slow consumer");
  }
  ASSERT_TRUE(closed) << "no slow-consumer close after " << sent << " messages";
  EXPECT_TRUE(trace.Contains("CBufferedSocket::SignalWriter send queue limit " +
                             std::to_string(limit) +
                             " bytes passed, closing slow consumer socket"));
  EXPECT_LE(slowPeer->GetQueuedBytes(), limit);
  // The hub notices the close; from then on only the fast peer counts.
  ASSERT_TRUE(WaitUntil(
      [&] { return hub.SendMsg("probe") == 0 && hub.GetApplication("slow") == nullptr; }));
  EXPECT_EQ(hub.SendMsg("%d tail", sent), 1);
  ASSERT_TRUE(got.WaitCount(static_cast<size_t>(sent) + 1, std::chrono::milliseconds(30000)));
  // Every message reached the fast peer once, in order.
  auto calls = got.Calls();
  for (int i = 0; i <= sent; ++i) ASSERT_EQ(calls[i].args[0], std::to_string(i));
  EXPECT_EQ(calls.size(), static_cast<size_t>(sent) + 1);
}

}  // namespace
