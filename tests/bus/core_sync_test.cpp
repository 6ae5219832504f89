// A synchronous bus: application and message callbacks run on the thread
// that created it, from its window-message dispatching.
#include <gtest/gtest.h>

#include "bus/core_support.h"
#include "platform/window.h"

using namespace zarn_test;

namespace {

// Dispatches this thread's window messages until pred holds (bounded).
bool PumpUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  return WaitUntil(
      [&] {
        ZarnDispatchPendingMessages(nullptr);
        return pred();
      },
      timeout);
}

TEST(SynchronousBus, CallbacksRunOnTheCreatingThread) {
  RecordingApplications apps;
  RecordingMessages msgs;
  RecordingDirect direct;
  Zarn sync("sync", "", &apps, true);
  ASSERT_EQ(sync.BindMsg("^to sync (.*)", &msgs), 0);
  sync.BindDirectMsg(&direct);
  RecordingApplications otherApps;
  Zarn other("other", "", &otherApps, false);
  ZarnApplication* link = Link(other, sync);
  ASSERT_TRUE(WaitUntil([&] { return otherApps.Connected() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return other.SendMsg("to sync %d", 1) == 1; }));
  other.SendDirectMsg(link, 3, "direct");
  // The direct callback runs on the reader thread, not queued...
  ASSERT_TRUE(WaitUntil([&] { return direct.Count() == 1; }));
  // ...while the others wait for this thread to dispatch.
  EXPECT_EQ(apps.Connected(), 0u);
  EXPECT_EQ(msgs.Count(), 0u);
  ASSERT_TRUE(PumpUntil([&] { return apps.Connected() == 1 && msgs.Count() >= 1; }));
  EXPECT_EQ(apps.ConnectedNames(), std::vector<std::string>{"other"});
  auto calls = msgs.Calls();
  EXPECT_EQ(calls[0].args, std::vector<std::string>{"1"});
  for (const auto& c : calls) EXPECT_EQ(c.thread, std::this_thread::get_id());
  other.stop();
  ASSERT_TRUE(PumpUntil([&] { return apps.Disconnected() == 1; }));
  for (const auto& id : apps.Threads()) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(SynchronousBus, ReleasedPeerOutlivesTheCallsQueuedForIt) {
  TraceCapture trace;
  RecordingApplications apps;
  RecordingMessages msgs;
  Zarn sync("sync", "", &apps, true);
  sync.BindMsg("^last (.*)", &msgs);
  {
    RecordingApplications otherApps;
    Zarn other("leaving", "", &otherApps, false);
    Link(other, sync);
    ASSERT_TRUE(WaitUntil([&] { return otherApps.Connected() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return other.SendMsg("last words") == 1; }));
  }  // other is gone: sync's peer for it closes
  ASSERT_TRUE(trace.WaitFor("Deconnexion de"));
  // stop releases the closed peer while its connected, message and
  // disconnected calls are still queued: they must find it alive (the
  // callbacks read its name).
  sync.stop();
  ASSERT_TRUE(PumpUntil([&] { return apps.Disconnected() == 1; }));
  EXPECT_EQ(apps.ConnectedNames(), std::vector<std::string>{"leaving"});
  EXPECT_EQ(apps.DisconnectedNames(), std::vector<std::string>{"leaving"});
  ASSERT_GE(msgs.Count(), 1u);
  EXPECT_EQ(msgs.Calls()[0].peer, "leaving");
}

TEST(SynchronousBus, DestroyedWithCallsStillQueued) {
  RecordingApplications apps;
  RecordingMessages msgs;
  RecordingApplications otherApps;
  Zarn other("other", "", &otherApps, false);
  {
    Zarn sync("sync", "", &apps, true);
    sync.BindMsg("^x", &msgs);
    Link(other, sync);
    ASSERT_TRUE(WaitUntil([&] { return otherApps.Connected() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return other.SendMsg("x") == 1; }));
  }  // never pumped: the queued calls are dropped, and their peer freed
  ZarnDispatchPendingMessages(nullptr);
  EXPECT_EQ(apps.Connected(), 0u);
  EXPECT_EQ(msgs.Count(), 0u);
}

}  // namespace
