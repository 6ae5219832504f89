#include "platform/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/message_queue.h"
#include "support/trace_capture.h"

namespace {

struct Call {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::thread::id thread;
};

std::mutex g_callsLock;  // guards g_calls
std::vector<Call> g_calls;

// Records the messages the tests post and WM_DESTROY; the window manager's
// own traffic (creation, sizing, activation on Windows) goes to the default
// procedure.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_DESTROY && (message < WM_USER || message >= 0x8000))
    return DefWindowProcA(hwnd, message, wParam, lParam);
  std::lock_guard<std::mutex> hold(g_callsLock);
  g_calls.push_back({hwnd, message, wParam, lParam, std::this_thread::get_id()});
  return static_cast<LRESULT>(wParam) + 1000;
}

std::vector<Call> Calls() {
  std::lock_guard<std::mutex> hold(g_callsLock);
  return g_calls;
}

// Drains whatever waits, so that no test leaves messages to the next.
void Drain() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
}

using zarn_test::MessagesWaiting;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> hold(g_callsLock);
      g_calls.clear();
    }
    WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = kClass;
    ASSERT_NE(RegisterClassA(&wc), 0);
    m_hwnd = CreateWindowExA(0, kClass, "test", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_hwnd, nullptr);
    // What the window manager queued for the new window (Windows) is not
    // the tests'.
    Drain();
  }
  void TearDown() override {
    if (IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
    Drain();
    EXPECT_TRUE(UnregisterClassA(kClass, nullptr));
  }
  static constexpr const char* kClass = "ZarnTestWindowClass";
  HWND m_hwnd = nullptr;
};

TEST_F(WindowTest, PostedFromOtherThreadsArriveInOrderAndRunOnTheOwner) {
  const int kThreads = 4;
  const int kEach = 200;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i)
        ASSERT_TRUE(PostMessageA(m_hwnd, WM_USER + t, static_cast<WPARAM>(i), t));
    });
  for (auto& p : posters) p.join();

  int next[kThreads] = {};
  MSG m;
  for (int n = 0; n < kThreads * kEach; ++n) {
    ASSERT_GT(GetMessageA(&m, nullptr, 0, 0), 0);
    ASSERT_EQ(m.hwnd, m_hwnd);
    int t = static_cast<int>(m.message - WM_USER);
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(m.lParam, t);
    EXPECT_EQ(m.wParam, static_cast<WPARAM>(next[t]++)) << "thread " << t;
    TranslateMessage(&m);
    EXPECT_EQ(DispatchMessageA(&m), static_cast<LRESULT>(m.wParam) + 1000);
  }
  auto calls = Calls();
  ASSERT_EQ(calls.size(), static_cast<size_t>(kThreads * kEach));
  for (const Call& c : calls) EXPECT_EQ(c.thread, std::this_thread::get_id());
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WindowTest, GetMessageWakesForAPostFromAnotherThread) {
  std::thread poster([this] { PostMessageA(m_hwnd, WM_USER + 7, 70, 0); });
  MSG m;
  ASSERT_GT(GetMessageA(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 7));
  EXPECT_EQ(m.wParam, 70u);
  poster.join();
}

TEST_F(WindowTest, PeekNeverWaitsAndNoRemoveLeavesTheMessage) {
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  ASSERT_TRUE(PostMessageA(m_hwnd, WM_USER, 1, 2));
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.lParam, 2);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

// Filters by window and by message number, as the Windows loop does.
TEST_F(WindowTest, FiltersPickTheMessagesTheyName) {
  HWND other =
      CreateWindowExA(0, kClass, "other", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  struct {
    const char* what;
    HWND filter;
    UINT lo, hi;
    std::vector<WPARAM> taken;  // in order
  } cases[] = {
      {"everything", nullptr, 0, 0, {1, 2, 3, 4}},
      {"one window", nullptr, 0, 0, {}},  // filter set below
      {"thread messages only", reinterpret_cast<HWND>(static_cast<intptr_t>(-1)), 0, 0, {3}},
      {"number range", nullptr, WM_USER + 1, WM_USER + 2, {2, 3}},
  };
  cases[1].filter = other;
  cases[1].taken = {2, 4};
  for (auto& c : cases) {
    Drain();
    ASSERT_TRUE(PostMessageA(m_hwnd, WM_USER, 1, 0));
    ASSERT_TRUE(PostMessageA(other, WM_USER + 1, 2, 0));
    ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 2, 3, 0));
    ASSERT_TRUE(PostMessageA(other, WM_USER + 3, 4, 0));
    std::vector<WPARAM> got;
    MSG m;
    while (PeekMessageA(&m, c.filter, c.lo, c.hi, PM_REMOVE)) got.push_back(m.wParam);
    EXPECT_EQ(got, c.taken) << c.what;
  }
  DestroyWindow(other);
}

TEST_F(WindowTest, QuitComesAfterWhatWasPostedAndCarriesTheExitCode) {
  ASSERT_TRUE(PostMessageA(m_hwnd, WM_USER, 1, 0));
  PostQuitMessage(42);
  ASSERT_TRUE(PostMessageA(m_hwnd, WM_USER, 2, 0));
  MSG m;
  ASSERT_GT(GetMessageA(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_GT(GetMessageA(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.wParam, 2u);
  EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 42u);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));  // taken once only
}

TEST_F(WindowTest, DestroyedWindowRefusesPostsAndDropsWhatWasQueued) {
  ASSERT_TRUE(PostMessageA(m_hwnd, WM_USER, 5, 0));
  ASSERT_TRUE(PostMessageA(nullptr, WM_USER, 6, 0));
  ASSERT_TRUE(DestroyWindow(m_hwnd));
  // WM_DESTROY went to the procedure at once, on this thread.
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].message, static_cast<UINT>(WM_DESTROY));
  EXPECT_FALSE(IsWindow(m_hwnd));
  EXPECT_FALSE(PostMessageA(m_hwnd, WM_USER, 7, 0));
  std::thread other([this] { EXPECT_FALSE(PostMessageA(m_hwnd, WM_USER, 8, 0)); });
  other.join();
  // Only the thread message is left; the window's was discarded.
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, nullptr);
  EXPECT_EQ(m.wParam, 6u);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  // A copy of an old message no longer reaches the procedure.
  MSG stale{};
  stale.hwnd = m_hwnd;
  stale.message = WM_USER;
  EXPECT_EQ(DispatchMessageA(&stale), 0);
  EXPECT_EQ(Calls().size(), 1u);
  EXPECT_FALSE(DestroyWindow(m_hwnd));
}

TEST_F(WindowTest, OnlyTheOwningThreadDestroysOrDispatches) {
  ASSERT_TRUE(PostMessageA(m_hwnd, WM_USER, 9, 0));
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  std::thread other([&] {
    EXPECT_FALSE(DestroyWindow(m_hwnd));
    EXPECT_EQ(DispatchMessageA(&m), 0);
    // The library refuses at once to wait on another thread's window;
    // Windows would wait for good.
    if (!zarn_test::kSystemWindowManager) {
      MSG mine;
      EXPECT_EQ(GetMessageA(&mine, m_hwnd, 0, 0), -1);  // not this thread's window
    }
  });
  other.join();
  EXPECT_TRUE(IsWindow(m_hwnd));
  EXPECT_TRUE(Calls().empty());
}

TEST_F(WindowTest, EachThreadHasItsOwnQueue) {
  ASSERT_TRUE(PostMessageA(m_hwnd, WM_USER, 1, 0));
  std::thread other([] {
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    ASSERT_TRUE(PostMessageA(nullptr, WM_USER, 2, 0));  // to its own queue
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, 2u);
  });
  other.join();
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 1u);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WindowTest, WindowsOfAnEndedThreadAreGone) {
  HWND theirs = nullptr;
  std::thread other([&] {
    theirs = CreateWindowExA(0, kClass, "t", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(PostMessageA(theirs, WM_USER, 1, 0));
  });
  other.join();
  ASSERT_NE(theirs, nullptr);
  EXPECT_FALSE(IsWindow(theirs));
  EXPECT_FALSE(PostMessageA(theirs, WM_USER, 2, 0));
  EXPECT_TRUE(Calls().empty());
}

TEST_F(WindowTest, CloseGoesThroughTheDefaultProcedure) {
  EXPECT_EQ(DefWindowProcA(m_hwnd, WM_USER, 0, 0), 0);
  EXPECT_TRUE(IsWindow(m_hwnd));
  EXPECT_EQ(DefWindowProcA(m_hwnd, WM_CLOSE, 0, 0), 0);
  EXPECT_FALSE(IsWindow(m_hwnd));
}

TEST_F(WindowTest, FullQueueRefusesPosts) {
  if (zarn_test::kSystemWindowManager)
    GTEST_SKIP() << "the library's queue bound; Windows has its own";
  int accepted = 0;
  while (accepted < 20000 && PostMessageA(m_hwnd, WM_USER, 0, 0)) ++accepted;
  EXPECT_EQ(accepted, 10000);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(PostMessageA(m_hwnd, WM_USER, 0, 0));
}

TEST(WindowClass, RegistrationRules) {
  if (zarn_test::kSystemWindowManager)
    GTEST_SKIP() << "the library's class table; Windows' own takes no null class";
  WNDCLASSA wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = "ZarnTestRules";
  EXPECT_EQ(RegisterClassA(nullptr), 0);
  WNDCLASSA noProc{};
  noProc.lpszClassName = "ZarnTestNoProc";
  EXPECT_EQ(RegisterClassA(&noProc), 0);
  ASSERT_NE(RegisterClassA(&wc), 0);
  EXPECT_EQ(RegisterClassA(&wc), 0);  // already there
  EXPECT_EQ(
      CreateWindowExA(0, "ZarnTestUnknown", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
      nullptr);
  HWND w =
      CreateWindowExA(0, "ZarnTestRules", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(UnregisterClassA("ZarnTestRules", nullptr));  // a window of it exists
  DestroyWindow(w);
  Drain();
  EXPECT_TRUE(UnregisterClassA("ZarnTestRules", nullptr));
  EXPECT_FALSE(UnregisterClassA("ZarnTestRules", nullptr));
  ASSERT_NE(RegisterClassA(&wc), 0);  // free again
  EXPECT_TRUE(UnregisterClassA("ZarnTestRules", nullptr));
}

// An outside event loop waits on the descriptor and dispatches without
// blocking.
// The descriptor is the thread's own, the same for its life, where the
// system has one to give.
TEST_F(WindowTest, DescriptorIsTheThreadsOwn) {
  int fd = ZarnGetMessageQueueDescriptor();
  if (!zarn_test::kQueueDescriptors) {
    EXPECT_EQ(fd, -1);
    return;
  }
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ZarnGetMessageQueueDescriptor(), fd);
  int theirs = -1;
  std::thread other([&] { theirs = ZarnGetMessageQueueDescriptor(); });
  other.join();
  EXPECT_GE(theirs, 0);
  EXPECT_NE(theirs, fd);
}

TEST_F(WindowTest, QueueIsReadyExactlyWhileMessagesWait) {
  EXPECT_FALSE(MessagesWaiting(0));
  EXPECT_EQ(ZarnDispatchPendingMessages(nullptr), 0);

  std::thread poster([this] {
    PostMessageA(m_hwnd, WM_USER, 1, 0);
    PostMessageA(m_hwnd, WM_USER, 2, 0);
  });
  poster.join();
  ASSERT_TRUE(MessagesWaiting(5000));
  EXPECT_EQ(ZarnDispatchPendingMessages(nullptr), 2);
  EXPECT_FALSE(MessagesWaiting(0));
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].wParam, 1u);
  EXPECT_EQ(calls[1].wParam, 2u);

  // Taking the last message by the ordinary loop clears it too.
  ASSERT_TRUE(PostMessageA(m_hwnd, WM_USER, 3, 0));
  EXPECT_TRUE(MessagesWaiting(0));
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_TRUE(MessagesWaiting(0));
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(MessagesWaiting(0));

  // Another thread's descriptor does not see this thread's messages.
  ASSERT_TRUE(PostMessageA(m_hwnd, WM_USER, 4, 0));
  std::thread other([] { EXPECT_FALSE(MessagesWaiting(0)); });
  other.join();
  EXPECT_TRUE(MessagesWaiting(0));
}

LRESULT CALLBACK RepostingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = RecordingProc(hwnd, message, wParam, lParam);
  if (message != WM_USER) return result;  // creation on Windows needs the default's answers
  PostMessageA(hwnd, WM_USER, wParam + 1, 0);
  return 0;
}

// A handler that keeps posting cannot hold the outside loop: what it posts
// waits for the next call, with the descriptor readable.
TEST_F(WindowTest, DispatchPendingTakesOnlyWhatWaitedAtTheCall) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = RepostingProc;
  wc.lpszClassName = "ZarnTestReposting";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND w = CreateWindowExA(0, "ZarnTestReposting", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                           nullptr);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(PostMessageA(w, WM_USER, 0, 0));
  EXPECT_EQ(ZarnDispatchPendingMessages(nullptr), 1);
  EXPECT_TRUE(MessagesWaiting(0));
  EXPECT_EQ(ZarnDispatchPendingMessages(nullptr), 1);
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].wParam, 1u);
  DestroyWindow(w);
  Drain();
  EXPECT_TRUE(UnregisterClassA("ZarnTestReposting", nullptr));
}

TEST_F(WindowTest, DispatchPendingReportsQuit) {
  ASSERT_TRUE(PostMessageA(m_hwnd, WM_USER, 1, 0));
  PostQuitMessage(3);
  EXPECT_TRUE(MessagesWaiting(0));
  int code = -99;
  EXPECT_EQ(ZarnDispatchPendingMessages(&code), -1);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(Calls().size(), 1u);  // the message before the quit was dispatched
  EXPECT_FALSE(MessagesWaiting(0));
  EXPECT_EQ(ZarnDispatchPendingMessages(&code), 0);
}

}  // namespace
