// Threads and the counting semaphore of the platform layer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/semaphore.h"
#include "platform/socket.h"
#include "platform/thread.h"

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using zarn_platform::WaitResult;

TEST(PlatformSemaphore, CountsUpToItsMaximum) {
  struct Case {
    const char* what;
    long initial, maximum;
    std::vector<long> releases;
    std::vector<bool> accepted;
    int waitsThatSucceed;  // then one more times out
  } cases[] = {
      {"empty", 0, 100, {}, {}, 0},
      {"initial count", 3, 5, {}, {}, 3},
      {"one by one to the maximum and past it", 0, 3, {1, 1, 1, 1}, {true, true, true, false}, 3},
      {"several at once past the maximum", 1, 4, {2, 2, 1}, {true, false, true}, 4},
      {"the hundredth and the one past it", 99, 100, {1, 1}, {true, false}, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zarn_platform::SemaphoreHandle s = zarn_platform::SemaphoreCreate(c.initial, c.maximum);
    ASSERT_NE(s, nullptr);
    for (size_t i = 0; i < c.releases.size(); ++i) {
      WSASetLastError(0);
      EXPECT_EQ(zarn_platform::SemaphoreRelease(s, c.releases[i]), c.accepted[i]) << i;
      if (!c.accepted[i]) {
        EXPECT_EQ(WSAGetLastError(), zarn_platform::kErrorTooManyPosts);
      }
    }
    for (int i = 0; i < c.waitsThatSucceed; ++i)
      ASSERT_EQ(zarn_platform::SemaphoreWait(s, 0), WaitResult::Signaled) << i;
    EXPECT_EQ(zarn_platform::SemaphoreWait(s, 0), WaitResult::TimedOut);
    zarn_platform::SemaphoreClose(s);
  }
}

TEST(PlatformSemaphore, RefusesBadCountsAndNullHandles) {
  EXPECT_EQ(zarn_platform::SemaphoreCreate(0, 0), nullptr);
  EXPECT_EQ(zarn_platform::SemaphoreCreate(2, 1), nullptr);
  EXPECT_EQ(zarn_platform::SemaphoreCreate(-1, 1), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  EXPECT_EQ(zarn_platform::SemaphoreWait(nullptr, 0), WaitResult::Failed);
  EXPECT_FALSE(zarn_platform::SemaphoreRelease(nullptr, 1));
}

TEST(PlatformSemaphore, AWaitEndsByItsTimeOutOrByARelease) {
  zarn_platform::SemaphoreHandle s = zarn_platform::SemaphoreCreate(0, 100);
  auto start = steady_clock::now();
  EXPECT_EQ(zarn_platform::SemaphoreWait(s, 50), WaitResult::TimedOut);
  EXPECT_GE(steady_clock::now() - start, milliseconds(50));

  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    EXPECT_EQ(zarn_platform::SemaphoreWait(s, zarn_platform::kInfinite), WaitResult::Signaled);
    woke = true;
  });
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_FALSE(woke.load());
  ASSERT_TRUE(zarn_platform::SemaphoreRelease(s, 1));
  waiter.join();
  EXPECT_TRUE(woke.load());
  zarn_platform::SemaphoreClose(s);
}

namespace {

struct Gate {
  std::atomic<bool> open{false};
  std::atomic<std::uint32_t> seenId{0};
};

unsigned WaitAtGate(void* arg) {
  auto* g = static_cast<Gate*>(arg);
  g->seenId = zarn_platform::CurrentThreadId();
  while (!g->open) std::this_thread::sleep_for(milliseconds(1));
  return 7;
}

}  // namespace

TEST(PlatformThread, RunsAtOnceWithItsIdAndCanBeWaitedFor) {
  Gate g;
  std::uint32_t id = 0;
  zarn_platform::ThreadHandle t = zarn_platform::ThreadCreate(WaitAtGate, &g, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, zarn_platform::CurrentThreadId());
  EXPECT_EQ(zarn_platform::ThreadWait(t, 30), WaitResult::TimedOut);
  ASSERT_TRUE([&] {
    for (int i = 0; i < 5000 && g.seenId == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
    return g.seenId != 0;
  }());
  EXPECT_EQ(g.seenId.load(), id);
  g.open = true;
  EXPECT_EQ(zarn_platform::ThreadWait(t, 5000), WaitResult::Signaled);
  EXPECT_EQ(zarn_platform::ThreadWait(t, 0), WaitResult::Signaled);
  zarn_platform::ThreadClose(t);
}

namespace {

struct SelfWait {
  zarn_platform::ThreadHandle self = nullptr;
  std::atomic<bool> ready{false};
  std::atomic<int> result{-1};
};

unsigned WaitForItself(void* arg) {
  auto* s = static_cast<SelfWait*>(arg);
  while (!s->ready) std::this_thread::sleep_for(milliseconds(1));
  zarn_platform::ThreadHandle self = s->self;
  int result = static_cast<int>(zarn_platform::ThreadWait(self, 1000));
  // A thread may let go of its own handle.
  zarn_platform::ThreadClose(self);
  s->result = result;  // last: the test's frame goes once it sees this
  return 0;
}

}  // namespace

TEST(PlatformThread, AThreadCannotWaitForItselfButMayCloseItsHandle) {
  SelfWait s;
  std::uint32_t id;
  s.self = zarn_platform::ThreadCreate(WaitForItself, &s, &id);
  ASSERT_NE(s.self, nullptr);
  auto start = steady_clock::now();
  s.ready = true;
  while (s.result == -1) {
    ASSERT_LT(steady_clock::now() - start, std::chrono::seconds(5));
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_EQ(s.result.load(), static_cast<int>(WaitResult::Failed));
  EXPECT_LT(steady_clock::now() - start, milliseconds(900));  // no wait for the time-out
}

TEST(PlatformThread, ClosingTheHandleOfARunningThreadLetsItFinish) {
  static Gate g;  // outlives the test: the let-go thread may still read it
  zarn_platform::ThreadHandle t = zarn_platform::ThreadCreate(WaitAtGate, &g, nullptr);
  ASSERT_NE(t, nullptr);
  zarn_platform::ThreadClose(t);
  g.open = true;  // the thread ends on its own; sanitizers see no leak
  auto start = steady_clock::now();
  while (g.seenId == 0) {
    ASSERT_LT(steady_clock::now() - start, std::chrono::seconds(5));
    std::this_thread::sleep_for(milliseconds(1));
  }
}

TEST(PlatformThread, JoinTimesOutWhileItRunsAndThenTakesTheThreadAway) {
  Gate g;
  std::uint32_t id = 0;
  zarn_platform::ThreadHandle t = zarn_platform::ThreadCreate(WaitAtGate, &g, &id);
  ASSERT_NE(t, nullptr);
  // Running: the handle stays and can be joined again.
  EXPECT_EQ(zarn_platform::ThreadJoin(t, 30), WaitResult::TimedOut);
  EXPECT_EQ(zarn_platform::ThreadJoin(nullptr, 30), WaitResult::Failed);
  g.open = true;
  EXPECT_EQ(zarn_platform::ThreadJoin(t, 5000), WaitResult::Signaled);
  EXPECT_EQ(g.seenId.load(), id);  // the thread joined is the one that ran
}
