// Windows threads and semaphores behind platform/thread.h and
// platform/semaphore.h.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/lock.h"
#include "platform/semaphore.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace zp = zarn_platform;

namespace {

struct Probe {
  std::atomic<std::uint32_t> seenId{0};
  zp::SemaphoreHandle go = nullptr;    // the thread waits on it before returning
  zp::SemaphoreHandle done = nullptr;  // released by the thread as it returns
};

unsigned RunProbe(void* p) {
  auto* probe = static_cast<Probe*>(p);
  probe->seenId = zp::CurrentThreadId();
  if (probe->go) zp::SemaphoreWait(probe->go, zp::kInfinite);
  if (probe->done) zp::SemaphoreRelease(probe->done, 1);
  return 0;
}

TEST(WindowsThread, ReportsTheIdTheThreadSees) {
  Probe probe;
  std::uint32_t id = 0;
  zp::ThreadHandle t = zp::ThreadCreate(RunProbe, &probe, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  ASSERT_EQ(zp::ThreadWait(t, 5000), zp::WaitResult::Signaled);
  EXPECT_EQ(probe.seenId.load(), id);
  EXPECT_NE(id, zp::CurrentThreadId());
  EXPECT_EQ(zp::CurrentThreadId(), GetCurrentThreadId());
  zp::ThreadClose(t);
}

TEST(WindowsThread, WaitTimesOutWhileRunningAndEndsOnceReleased) {
  Probe probe;
  probe.go = zp::SemaphoreCreate(0, 1);
  ASSERT_NE(probe.go, nullptr);
  zp::ThreadHandle t = zp::ThreadCreate(RunProbe, &probe, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(zp::ThreadWait(t, 50), zp::WaitResult::TimedOut);
  ASSERT_TRUE(zp::SemaphoreRelease(probe.go, 1));
  EXPECT_EQ(zp::ThreadWait(t, 5000), zp::WaitResult::Signaled);
  zp::ThreadClose(t);
  zp::SemaphoreClose(probe.go);
}

// A thread that closes its own handle and then waits for itself.
struct SelfWait {
  zp::ThreadHandle self = nullptr;
  zp::SemaphoreHandle handed = nullptr;
  std::atomic<int> result{-1};
};

unsigned WaitForSelf(void* p) {
  auto* s = static_cast<SelfWait*>(p);
  zp::SemaphoreWait(s->handed, zp::kInfinite);
  s->result = static_cast<int>(zp::ThreadWait(s->self, 5000));
  return 0;
}

TEST(WindowsThread, WaitingForItselfFailsAtOnce) {
  SelfWait s;
  s.handed = zp::SemaphoreCreate(0, 1);
  zp::ThreadHandle t = zp::ThreadCreate(WaitForSelf, &s, nullptr);
  ASSERT_NE(t, nullptr);
  s.self = t;
  DWORD start = GetTickCount();
  ASSERT_TRUE(zp::SemaphoreRelease(s.handed, 1));
  ASSERT_EQ(zp::ThreadWait(t, 5000), zp::WaitResult::Signaled);
  EXPECT_EQ(s.result.load(), static_cast<int>(zp::WaitResult::Failed));
  EXPECT_LT(GetTickCount() - start, 4000u);  // not by running out its 5000 ms
  zp::ThreadClose(t);
  zp::SemaphoreClose(s.handed);
}

TEST(WindowsThread, ClosingTheHandleOfARunningThreadLetsItFinish) {
  Probe probe;
  probe.go = zp::SemaphoreCreate(0, 1);
  probe.done = zp::SemaphoreCreate(0, 1);
  zp::ThreadHandle t = zp::ThreadCreate(RunProbe, &probe, nullptr);
  ASSERT_NE(t, nullptr);
  zp::ThreadClose(t);
  ASSERT_TRUE(zp::SemaphoreRelease(probe.go, 1));
  EXPECT_EQ(zp::SemaphoreWait(probe.done, 5000), zp::WaitResult::Signaled);
  zp::SemaphoreClose(probe.go);
  zp::SemaphoreClose(probe.done);
}

TEST(WindowsThread, JoinTimesOutWhileRunningThenGivesTheHandleBack) {
  Probe probe;
  probe.go = zp::SemaphoreCreate(0, 1);
  std::uint32_t id = 0;
  zp::ThreadHandle t = zp::ThreadCreate(RunProbe, &probe, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(zp::ThreadJoin(t, 30), zp::WaitResult::TimedOut);  // the handle stays
  EXPECT_EQ(zp::ThreadJoin(nullptr, 30), zp::WaitResult::Failed);
  ASSERT_TRUE(zp::SemaphoreRelease(probe.go, 1));
  EXPECT_EQ(zp::ThreadJoin(t, 5000), zp::WaitResult::Signaled);
  EXPECT_EQ(probe.seenId.load(), id);
  zp::SemaphoreClose(probe.go);
}

TEST(WindowsSemaphore, RefusesBadCountsWithInvalidArgument) {
  struct Case {
    long initial, maximum;
  } cases[] = {{0, 0}, {-1, 5}, {6, 5}, {0, -3}};
  for (const Case& c : cases) {
    WSASetLastError(0);
    EXPECT_EQ(zp::SemaphoreCreate(c.initial, c.maximum), nullptr) << c.initial << "/" << c.maximum;
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  }
}

TEST(WindowsSemaphore, CountsUpToItsMaximumAndRefusesMore) {
  zp::SemaphoreHandle s = zp::SemaphoreCreate(0, 100);
  ASSERT_NE(s, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(zp::SemaphoreRelease(s, 1)) << i;
  WSASetLastError(0);
  EXPECT_FALSE(zp::SemaphoreRelease(s, 1));
  EXPECT_EQ(WSAGetLastError(), zp::kErrorTooManyPosts);
  // The refused release changed nothing: exactly 100 waits succeed.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(zp::SemaphoreWait(s, 0), zp::WaitResult::Signaled) << i;
  EXPECT_EQ(zp::SemaphoreWait(s, 0), zp::WaitResult::TimedOut);
  zp::SemaphoreClose(s);
}

TEST(WindowsSemaphore, ReleaseOfSeveralAndBadCallsOnNull) {
  zp::SemaphoreHandle s = zp::SemaphoreCreate(1, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(zp::SemaphoreRelease(s, 3));  // 1 + 3 > 3
  EXPECT_TRUE(zp::SemaphoreRelease(s, 2));
  EXPECT_FALSE(zp::SemaphoreRelease(s, 0));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(zp::SemaphoreWait(s, 0), zp::WaitResult::Signaled);
  EXPECT_EQ(zp::SemaphoreWait(s, 0), zp::WaitResult::TimedOut);
  EXPECT_EQ(zp::SemaphoreWait(nullptr, 0), zp::WaitResult::Failed);
  EXPECT_FALSE(zp::SemaphoreRelease(nullptr, 1));
  zp::SemaphoreClose(s);
}

TEST(WindowsCriticalSection, OwnerReentersOthersWaitUntilFullyReleased) {
  zarn_platform::CriticalSection section;
  section.Enter();
  section.Enter();  // the owner enters again without blocking
  auto tryFromAnotherThread = [&] {
    bool got = false;
    std::thread other([&] {
      got = section.try_lock();
      if (got) section.unlock();
    });
    other.join();
    return got;
  };
  EXPECT_FALSE(tryFromAnotherThread());
  section.Leave();
  EXPECT_FALSE(tryFromAnotherThread());  // still held once
  section.Leave();
  EXPECT_TRUE(tryFromAnotherThread());
}

TEST(WindowsCriticalSection, KeepsCountsOfManyThreadsExact) {
  zarn_platform::CriticalSection section;
  long counter = 0;  // guarded by section
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard<zarn_platform::CriticalSection> hold(section);
        std::lock_guard<zarn_platform::CriticalSection> again(section);  // re-entered
        long seen = counter;
        counter = seen + 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 20000);
}

}  // namespace
