// The key handler against the recording desktop: exact call sequences.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "client/KeyHandler.h"
#include "client/RecordingDesktop.h"
#include "support/trace_capture.h"

namespace {

using vantro::KeyHandler;
using vantro::RecordingDesktop;

struct Message {
  const char* targetClass;
  const char* keys;
};

struct TokenCase {
  const char* name;
  std::vector<Message> messages;  // handled in order by one fresh handler
  const char* expected;           // every desktop call, in order
};

// Window 1 is "Notepad"; a fresh handler still owes its one-shot Shift.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

const TokenCase kTokenCases[] = {
    {"one_shot_shift_before_first_token",
     {{"Notepad", "-a"}},
     "find:Notepad fwd:1 D:Shift U:Shift fwd:1 D:A U:A"},
    {"one_shot_shift_only_once",
     {{"Notepad", "-a"}, {"Notepad", "-a"}},
     "find:Notepad fwd:1 D:Shift U:Shift fwd:1 D:A U:A find:Notepad fwd:1 fwd:1 D:A U:A"},
    {"class_compared_without_case",
     {{"NOTEPAD", "-b"}},
     "find:NOTEPAD fwd:1 D:Shift U:Shift fwd:1 D:B U:B"},
    {"upper_case_letter_holds_shift",
     {{"Notepad", ""}, {"Notepad", "-A"}},
     "find:Notepad fwd:1 D:Shift U:Shift find:Notepad fwd:1 fwd:1 D:Shift D:A U:A U:Shift"},
    {"lower_case_letter_alone",
     {{"Notepad", ""}, {"Notepad", "-a"}},
     "find:Notepad fwd:1 D:Shift U:Shift find:Notepad fwd:1 fwd:1 D:A U:A"},
    {"star_holds_ctrl",
     {{"Notepad", ""}, {"Notepad", "*s"}},
     "find:Notepad fwd:1 D:Shift U:Shift find:Notepad fwd:1 fwd:1 D:Ctrl D:S U:S U:Ctrl"},
    {"plus_holds_alt_around_shift",
     {{"Notepad", ""}, {"Notepad", "+F"}},
     "find:Notepad fwd:1 D:Shift U:Shift find:Notepad fwd:1 "
     "fwd:1 D:Alt D:Shift D:F U:F U:Shift U:Alt"},
    {"special_keys_and_unknown_special",
     {{"Notepad", ""}, {"Notepad", "/r /R /b /s /t /x"}},
     "find:Notepad fwd:1 D:Shift U:Shift find:Notepad fwd:1 "
     "fwd:1 D:Return U:Return fwd:1 D:Return U:Return fwd:1 D:Back U:Back "
     "fwd:1 D:Space U:Space fwd:1 D:Tab U:Tab fwd:1"},
    {"digit_holds_shift",
     {{"Notepad", ""}, {"Notepad", "-7"}},
     "find:Notepad fwd:1 D:Shift U:Shift find:Notepad fwd:1 fwd:1 D:Shift D:7 U:7 U:Shift"},
    {"runs_of_blanks_and_ignored_tail",
     {{"Notepad", ""}, {"Notepad", "   -hello    -i  "}},
     "find:Notepad fwd:1 D:Shift U:Shift find:Notepad fwd:1 fwd:1 D:H U:H fwd:1 D:I U:I"},
    {"empty_text_types_nothing_but_takes_shift",
     {{"Notepad", ""}},
     "find:Notepad fwd:1 D:Shift U:Shift"},
    {"blanks_only_type_nothing",
     {{"Notepad", ""}, {"Notepad", "    "}},
     "find:Notepad fwd:1 D:Shift U:Shift find:Notepad fwd:1"},
    {"punctuation_keys_by_us_layout",
     {{"Notepad", ""}, {"Notepad", "-; -/ -! -["}},
     "find:Notepad fwd:1 D:Shift U:Shift find:Notepad fwd:1 fwd:1 D:0xBA U:0xBA "
     "fwd:1 D:0xBF U:0xBF fwd:1 D:1 U:1 fwd:1 D:0xDB U:0xDB"},
    {"one_character_token_types_the_terminator",
     {{"Notepad", ""}, {"Notepad", "x"}},
     "find:Notepad fwd:1 D:Shift U:Shift find:Notepad fwd:1 fwd:1 D:0xFF U:0xFF"},
    {"byte_above_0x7f_never_shifted",
     {{"Notepad", ""}, {"Notepad", "-\xC9"}},
     "find:Notepad fwd:1 D:Shift U:Shift find:Notepad fwd:1 fwd:1 D:0xFF U:0xFF"},
    {"missing_window_keeps_one_shot",
     {{"Nowhere", "-a"}, {"Notepad", "-a"}},
     "find:Nowhere fwd:0 find:Notepad fwd:1 D:Shift U:Shift fwd:1 D:A U:A"},
};

class TokenTable : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenTable, SendsExactlyTheseEvents) {
  RecordingDesktop desktop;
  desktop.AddWindow("Notepad");
  KeyHandler handler(desktop);
  for (const Message& m : GetParam().messages) {
    const char* argv[] = {m.targetClass, m.keys};
    handler.OnMessage(2, argv);
  }
  EXPECT_EQ(desktop.Texts(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Tokens, TokenTable, ::testing::ValuesIn(kTokenCases),
                         [](const ::testing::TestParamInfo<TokenCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(KeyHandler, MissingWindowLeavesTheOneShotPending) {
  RecordingDesktop desktop;
  KeyHandler handler(desktop);
  const char* argv[] = {"Nowhere", "-a"};
  handler.OnMessage(2, argv);
  EXPECT_TRUE(handler.OneShotShiftPending());
  desktop.AddWindow("Nowhere");
  handler.OnMessage(2, argv);
  EXPECT_FALSE(handler.OneShotShiftPending());
}

// A desktop whose key events wait until the test opens it: typing that
// lasts as long as the test wants.
class GatedDesktop : public RecordingDesktop {
 public:
  void SendKey(unsigned char virtualKey, bool down) override {
    RecordingDesktop::SendKey(virtualKey, down);
    std::unique_lock<std::mutex> hold(m_lock);
    ++m_keys;
    m_changed.notify_all();
    m_changed.wait(hold, [this] { return m_open; });
  }
  bool WaitKeys(int n) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::seconds(5), [&] { return m_keys >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_lock;  // guards m_keys and m_open
  std::condition_variable m_changed;
  int m_keys = 0;
  bool m_open = false;
};

// The program's exit cancels the handler: a message being typed stops
// before its next token, WaitIdle sees the call end, and later messages
// play nothing.
TEST(KeyHandler, CancelStopsTypingBeforeTheNextToken) {
  GatedDesktop desktop;
  desktop.AddWindow("Notepad");
  KeyHandler handler(desktop);
  std::thread typist([&] {
    const char* argv[] = {"Notepad", "-a -b -c -d"};
    handler.OnMessage(2, argv);
  });
  ASSERT_TRUE(desktop.WaitKeys(1));  // inside the one-shot Shift
  EXPECT_FALSE(handler.WaitIdle(20));
  handler.Cancel();
  desktop.Open();
  EXPECT_TRUE(handler.WaitIdle(5000));
  typist.join();
  EXPECT_EQ(desktop.Texts(), "find:Notepad fwd:1 D:Shift U:Shift");
  desktop.Clear();
  const char* argv[] = {"Notepad", "-e"};
  handler.OnMessage(2, argv);
  EXPECT_EQ(desktop.Texts(), "");
  EXPECT_TRUE(handler.WaitIdle(0));
}

struct RefusalCase {
  const char* name;
  int argc;
  std::string targetClass;
  std::string keys;
  const char* trace;  // empty: accepted
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

const RefusalCase kRefusals[] = {
    {"class_of_99_fits", 2, std::string(99, 'c'), "-a", ""},
    {"class_of_100_refused", 2, std::string(100, 'c'), "-a",
     "Vantro: target class of 100 characters refused (at most 99)\n"},
    {"keys_of_2047_fit", 2, "w", std::string(2045, ' ') + "-a", ""},
    {"keys_of_2048_refused", 2, "w", std::string(2046, ' ') + "-a",
     "Vantro: key text of 2048 characters refused (at most 2047)\n"},
    {"one_argument_dropped", 1, "w", "-a", "Vantro: message with 1 arguments dropped (2 needed)\n"},
    {"no_argument_dropped", 0, "w", "-a", "Vantro: message with 0 arguments dropped (2 needed)\n"},
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, RefusedBeforeTouchingTheDesktop) {
  const RefusalCase& c = GetParam();
  zarn_test::TraceCapture trace;
  RecordingDesktop desktop;
  desktop.AddWindow(c.targetClass);
  KeyHandler handler(desktop);
  const char* argv[] = {c.targetClass.c_str(), c.keys.c_str(), nullptr};
  handler.OnMessage(c.argc, c.argc == 0 ? nullptr : argv);
  if (*c.trace == '\0') {
    EXPECT_EQ(desktop.Texts(), "find:" + c.targetClass + " fwd:1 D:Shift U:Shift fwd:1 D:A U:A");
    EXPECT_TRUE(trace.Lines().empty());
  } else {
    EXPECT_EQ(desktop.Texts(), "");
    EXPECT_TRUE(trace.Has(c.trace)) << (trace.Lines().empty() ? "" : trace.Lines()[0]);
    EXPECT_TRUE(handler.OneShotShiftPending());
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.name);
                         });

// Two peers' messages at once: exactly one takes the one-shot Shift, and
// each call keeps its own target and tokens.
TEST(KeyHandler, TwoThreadsAtOnceShareOneShiftAndKeepTheirOwnTargets) {
  for (int round = 0; round < 200; ++round) {
    RecordingDesktop desktop;
    desktop.AddWindow("Alpha");
    desktop.AddWindow("Beta");
    KeyHandler handler(desktop);
    std::atomic<int> ready{0};
    std::thread::id ids[2];
    auto run = [&](int i) {
      ids[i] = std::this_thread::get_id();
      const char* argv[] = {i == 0 ? "Alpha" : "Beta", i == 0 ? "-a -a -a" : "-b -b -b"};
      ++ready;
      while (ready.load() < 2) {
      }
      handler.OnMessage(2, argv);
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    const std::string ta = desktop.Texts(ids[0]), tb = desktop.Texts(ids[1]);
    const std::string shift = " D:Shift U:Shift";
    const bool aShift = ta.find(shift) != std::string::npos;
    const bool bShift = tb.find(shift) != std::string::npos;
    ASSERT_NE(aShift, bShift) << "round " << round << ": " << ta << " | " << tb;
    ASSERT_EQ(ta, std::string("find:Alpha fwd:1") + (aShift ? shift : "") +
                      " fwd:1 D:A U:A fwd:1 D:A U:A fwd:1 D:A U:A");
    ASSERT_EQ(tb, std::string("find:Beta fwd:2") + (bShift ? shift : "") +
                      " fwd:2 D:B U:B fwd:2 D:B U:B fwd:2 D:B U:B");
  }
}

}  // namespace
