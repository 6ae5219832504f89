// The trace function's texts reach the Windows debugger channel. A debugger
// receives OutputDebugStringA as a DBG_PRINTEXCEPTION_C exception carrying
// the text; a vectored handler sees that exception first, so the test plays
// the debugger's part in-process.
#include "platform/debug_output.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/trace.h"

namespace {

std::mutex g_lock;  // guards g_seen
std::vector<std::string> g_seen;

LONG CALLBACK SeeDebugText(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* r = info->ExceptionRecord;
  if (r->ExceptionCode != DBG_PRINTEXCEPTION_C || r->NumberParameters < 2)
    return EXCEPTION_CONTINUE_SEARCH;
  // Parameters: length including the terminating zero, then the text.
  const char* text = reinterpret_cast<const char*>(r->ExceptionInformation[1]);
  size_t length = static_cast<size_t>(r->ExceptionInformation[0]);
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_seen.emplace_back(text, length > 0 ? length - 1 : 0);
  }
  return EXCEPTION_CONTINUE_EXECUTION;
}

class DebugChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    m_handler = AddVectoredExceptionHandler(1, SeeDebugText);
    ASSERT_NE(m_handler, nullptr);
  }
  void TearDown() override { RemoveVectoredExceptionHandler(m_handler); }
  static std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_seen;
  }
  void* m_handler = nullptr;
};

TEST_F(DebugChannel, TraceTextGoesOutUnchanged) {
  ZarnTrace("ZARN.DLL %s!\n", "Initializing");
  ZarnTrace("%s", "CThreadedSocket::Close (reader=0x1) (writer=0x0)%\n");
  auto seen = Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "ZARN.DLL Initializing!\n");
  EXPECT_EQ(seen[1], "CThreadedSocket::Close (reader=0x1) (writer=0x0)%\n");
}

TEST_F(DebugChannel, LongTextIsCutAt4095Characters) {
  std::string big(6000, 'y');
  ZarnTrace("%s", big.c_str());
  auto seen = Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::string(4095, 'y'));
}

TEST_F(DebugChannel, FailedAssertionReportsAndCarriesOnWithoutDebugger) {
  ASSERT_FALSE(IsDebuggerPresent());
  ZARN_ASSERT_TEXT(false, "lpszHostAddress != NULL");
  auto seen = Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rfind("Assert (lpszHostAddress != NULL) failed in file ", 0), 0u) << seen[0];
  // Reaching this line is the point: no debugger, no breakpoint exception.
}

}  // namespace
