// The window-message facility on Windows is the system's own; these check
// what the library relies on from it (a hidden window fed from other
// threads) and the library's own ZarnDispatchPendingMessages.
#include "platform/window.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

const UINT kTestMessage = WM_USER + 7;

struct Seen {
  std::vector<WPARAM> params;
  std::vector<DWORD> threads;
  HWND repostTo = nullptr;  // when set, the first message posts one more
};
Seen* g_seen = nullptr;

LRESULT CALLBACK SinkProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kTestMessage && g_seen) {
    g_seen->params.push_back(wParam);
    g_seen->threads.push_back(GetCurrentThreadId());
    if (g_seen->repostTo) {
      PostMessageA(g_seen->repostTo, kTestMessage, 1000 + wParam, 0);
      g_seen->repostTo = nullptr;
    }
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

class HiddenWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = SinkProc;
    wc.lpszClassName = "ZarnWindowsTestSink";
    m_atom = RegisterClassA(&wc);
    ASSERT_NE(m_atom, 0);
    m_hwnd = CreateWindowExA(0, "ZarnWindowsTestSink", "sink", 0, 0, 0, 0, 0, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(m_hwnd, nullptr);
    g_seen = &m_seen;
  }
  void TearDown() override {
    g_seen = nullptr;
    DestroyWindow(m_hwnd);
    UnregisterClassA("ZarnWindowsTestSink", nullptr);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  ATOM m_atom = 0;
  HWND m_hwnd = nullptr;
  Seen m_seen;
};

TEST_F(HiddenWindow, MessagesPostedFromAnotherThreadRunOnTheOwnerInOrder) {
  std::thread poster([this] {
    for (WPARAM i = 0; i < 200; ++i) ASSERT_TRUE(PostMessageA(m_hwnd, kTestMessage, i, 0));
    PostMessageA(m_hwnd, WM_USER + 8, 0, 0);  // the end
  });
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    DispatchMessageA(&m);
    if (m.message == WM_USER + 8) break;
  }
  poster.join();
  ASSERT_EQ(m_seen.params.size(), 200u);
  for (WPARAM i = 0; i < 200; ++i) {
    EXPECT_EQ(m_seen.params[i], i);
    EXPECT_EQ(m_seen.threads[i], GetCurrentThreadId());
  }
}

TEST_F(HiddenWindow, PostingToADestroyedWindowFails) {
  HWND doomed = CreateWindowExA(0, "ZarnWindowsTestSink", "doomed", 0, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(doomed, nullptr);
  ASSERT_TRUE(DestroyWindow(doomed));
  EXPECT_FALSE(PostMessageA(doomed, kTestMessage, 1, 0));
  EXPECT_FALSE(IsWindow(doomed));
}

TEST_F(HiddenWindow, DispatchPendingTakesWhatWaitedAndLeavesWhatCameMeanwhile) {
  m_seen.repostTo = m_hwnd;
  for (WPARAM i = 1; i <= 3; ++i) ASSERT_TRUE(PostMessageA(m_hwnd, kTestMessage, i, 0));
  int exitCode = -5;
  EXPECT_EQ(ZarnDispatchPendingMessages(&exitCode), 3);
  EXPECT_EQ(m_seen.params, (std::vector<WPARAM>{1, 2, 3}));
  // The message posted by the first delivery waited for this call.
  EXPECT_EQ(ZarnDispatchPendingMessages(&exitCode), 1);
  EXPECT_EQ(m_seen.params.back(), 1001u);
  EXPECT_EQ(ZarnDispatchPendingMessages(&exitCode), 0);
  EXPECT_EQ(exitCode, -5);
}

TEST_F(HiddenWindow, DispatchPendingReachesTheQuitRequestAfterThePostedMessages) {
  PostQuitMessage(7);
  ASSERT_TRUE(PostMessageA(m_hwnd, kTestMessage, 5, 0));
  int exitCode = -1;
  EXPECT_EQ(ZarnDispatchPendingMessages(&exitCode), -1);
  EXPECT_EQ(exitCode, 7);
  EXPECT_EQ(m_seen.params, (std::vector<WPARAM>{5}));
  // The request was taken out: the queue is empty now.
  EXPECT_EQ(ZarnDispatchPendingMessages(&exitCode), 0);
}

TEST(WindowsMessageQueue, HasNoDescriptor) { EXPECT_EQ(ZarnGetMessageQueueDescriptor(), -1); }

}  // namespace
