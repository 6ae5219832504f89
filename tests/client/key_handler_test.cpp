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
#include "client/VantroStatus.h"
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
    {"shifted_characters_keep_their_shift",
     {{"Notepad", ""}, {"Notepad", "-! -: -? -_ -+ -{ -~ -\""}},
     "find:Notepad fwd:1 D:Shift U:Shift find:Notepad fwd:1 "
     "fwd:1 D:Shift D:1 U:1 U:Shift fwd:1 D:Shift D:0xBA U:0xBA U:Shift "
     "fwd:1 D:Shift D:0xBF U:0xBF U:Shift fwd:1 D:Shift D:0xBD U:0xBD U:Shift "
     "fwd:1 D:Shift D:0xBB U:0xBB U:Shift fwd:1 D:Shift D:0xDB U:0xDB U:Shift "
     "fwd:1 D:Shift D:0xC0 U:0xC0 U:Shift fwd:1 D:Shift D:0xDE U:0xDE U:Shift"},
    {"unshifted_punctuation_alone",
     {{"Notepad", ""}, {"Notepad", "-; -/ -["}},
     "find:Notepad fwd:1 D:Shift U:Shift find:Notepad fwd:1 fwd:1 D:0xBA U:0xBA "
     "fwd:1 D:0xBF U:0xBF fwd:1 D:0xDB U:0xDB"},
    {"ctrl_and_alt_with_shifted_characters",
     {{"Notepad", ""}, {"Notepad", "*! +?"}},
     "find:Notepad fwd:1 D:Shift U:Shift find:Notepad fwd:1 "
     "fwd:1 D:Ctrl D:Shift D:1 U:1 U:Shift U:Ctrl fwd:1 D:Alt D:Shift D:0xBF U:0xBF U:Shift U:Alt"},
    {"one_character_token_types_nothing",
     {{"Notepad", ""}, {"Notepad", "x *"}},
     "find:Notepad fwd:1 D:Shift U:Shift find:Notepad fwd:1 fwd:1 fwd:1"},
    {"utf8_sequence_is_one_character_outside_the_layout",
     {{"Notepad", ""}, {"Notepad", "-\xC3\xA9tail *\xE2\x82\xAC -\xE6\xBC\xA2 -\xF0\x9F\x98\x80"}},
     "find:Notepad fwd:1 D:Shift U:Shift find:Notepad fwd:1 fwd:1 D:U+00E9 U:U+00E9 "
     "fwd:1 D:Ctrl D:U+20AC U:U+20AC U:Ctrl fwd:1 D:U+6F22 U:U+6F22 fwd:1 D:U+1F600 U:U+1F600"},
    {"byte_that_starts_no_utf8_is_latin1",
     {{"Notepad", ""}, {"Notepad", "-\xC9 -\xC3 -\xE2\x82"}},
     "find:Notepad fwd:1 D:Shift U:Shift find:Notepad fwd:1 fwd:1 D:U+00C9 U:U+00C9 "
     "fwd:1 D:U+00C3 U:U+00C3 fwd:1 D:U+00E2 U:U+00E2"},
    {"overlong_and_surrogate_forms_are_latin1",
     {{"Notepad", ""}, {"Notepad", "-\xC0\xAF -\xED\xA0\x80"}},
     "find:Notepad fwd:1 D:Shift U:Shift find:Notepad fwd:1 fwd:1 D:U+00C0 U:U+00C0 "
     "fwd:1 D:U+00ED U:U+00ED"},
    {"named_keys",
     {{"Notepad", ""},
      {"Notepad", "/Escape /Up /Down /Left /Right /Home /End /PageUp /PageDown /Delete /Insert"}},
     "find:Notepad fwd:1 D:Shift U:Shift find:Notepad fwd:1 fwd:1 D:Escape U:Escape "
     "fwd:1 D:Up U:Up fwd:1 D:Down U:Down fwd:1 D:Left U:Left fwd:1 D:Right U:Right "
     "fwd:1 D:Home U:Home fwd:1 D:End U:End fwd:1 D:PageUp U:PageUp fwd:1 D:PageDown U:PageDown "
     "fwd:1 D:Delete U:Delete fwd:1 D:Insert U:Insert"},
    {"function_keys_and_case_of_names",
     {{"Notepad", ""}, {"Notepad", "/F1 /f9 /F10 /F12 /F13 /F0 /F1x /escape /RETURN"}},
     "find:Notepad fwd:1 D:Shift U:Shift find:Notepad fwd:1 fwd:1 D:F1 U:F1 fwd:1 D:F9 U:F9 "
     "fwd:1 D:F10 U:F10 fwd:1 D:F12 U:F12 fwd:1 fwd:1 fwd:1 fwd:1 D:Escape U:Escape "
     "fwd:1 D:Return U:Return"},
    {"ctrl_and_alt_named_keys",
     {{"Notepad", ""}, {"Notepad", "*/Home +/F4 */x +/"}},
     "find:Notepad fwd:1 D:Shift U:Shift find:Notepad fwd:1 fwd:1 D:Ctrl D:Home U:Home U:Ctrl "
     "fwd:1 D:Alt D:F4 U:F4 U:Alt fwd:1 D:Ctrl D:0xBF U:0xBF U:Ctrl fwd:1 D:Alt D:0xBF U:0xBF "
     "U:Alt"},
    {"unknown_names_keep_the_one_letter_sense",
     {{"Notepad", ""}, {"Notepad", "/rx /Blah /x /Nothing"}},
     "find:Notepad fwd:1 D:Shift U:Shift find:Notepad fwd:1 fwd:1 D:Return U:Return "
     "fwd:1 D:Back U:Back fwd:1 fwd:1"},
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
  const char* trace;   // empty: accepted
  const char* status;  // the status line published, empty: none
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

const RefusalCase kRefusals[] = {
    {"class_of_99_fits", 2, std::string(99, 'c'), "-a", "", ""},
    {"class_of_100_refused", 2, std::string(100, 'c'), "-a",
     "Vantro: target class of 100 characters refused (at most 99)\n", "vantro status too long"},
    {"keys_of_2047_fit", 2, "w", std::string(2045, ' ') + "-a", "", ""},
    {"keys_of_2048_refused", 2, "w", std::string(2046, ' ') + "-a",
     "Vantro: key text of 2048 characters refused (at most 2047)\n",
     "vantro status too long appli=w"},
    {"one_argument_dropped", 1, "w", "-a", "Vantro: message with 1 arguments dropped (2 needed)\n",
     ""},
    {"no_argument_dropped", 0, "w", "-a", "Vantro: message with 0 arguments dropped (2 needed)\n",
     ""},
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, RefusedBeforeTouchingTheDesktop) {
  const RefusalCase& c = GetParam();
  zarn_test::TraceCapture trace;
  RecordingDesktop desktop;
  desktop.AddWindow(c.targetClass);
  KeyHandler handler(desktop);
  std::vector<std::string> published;
  handler.SetPublisher([&](const std::string& line) { published.push_back(line); });
  const char* argv[] = {c.targetClass.c_str(), c.keys.c_str(), nullptr};
  handler.OnMessage(c.argc, c.argc == 0 ? nullptr : argv);
  if (*c.status == '\0')
    EXPECT_TRUE(published.empty()) << published[0];
  else
    EXPECT_EQ(published, std::vector<std::string>{c.status});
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

// A layout with AltGr characters: Windows reports them as Ctrl+Alt, X as
// the level-3 shift; the token's own Ctrl or Alt is not pressed twice.
TEST(KeyHandler, LayoutModifiersAreHeldAroundTheKey) {
  RecordingDesktop desktop;
  desktop.AddWindow("Editor");
  vantro::LayoutKey euro;
  euro.code = 'E';
  euro.shiftState = vantro::kShiftControl | vantro::kShiftAlt;
  desktop.SetKey(U'\u20AC', euro);
  vantro::LayoutKey brace;
  brace.code = 0x37;
  brace.shiftState = vantro::kShiftAltGr;
  desktop.SetKey(U'{', brace);
  vantro::LayoutKey one;  // a layout whose 1 needs Shift: Shift once
  one.code = '1';
  one.shiftState = vantro::kShiftShift;
  desktop.SetKey(U'1', one);
  KeyHandler handler(desktop);
  const char* argv[] = {"Editor", "-\xE2\x82\xAC *\xE2\x82\xAC -{ +{ -1"};
  handler.OnMessage(2, argv);
  EXPECT_EQ(desktop.KeyTexts(),
            "D:Shift U:Shift D:Ctrl D:Alt D:E U:E U:Alt U:Ctrl D:Ctrl D:Alt D:E U:E U:Alt U:Ctrl "
            "D:AltGr D:7 U:7 U:AltGr D:Alt D:AltGr D:7 U:7 U:AltGr U:Alt D:Shift D:1 U:1 U:Shift");
}

// vantro's own window is never typed into: the search passes over it.
TEST(KeyHandler, OwnWindowIsPassedOver) {
  RecordingDesktop desktop;
  desktop.AddWindow("Vantro");
  KeyHandler handler(desktop);
  std::vector<std::string> published;
  handler.SetPublisher([&](const std::string& line) { published.push_back(line); });
  handler.SetOwnWindow(1);
  const char* argv[] = {"vantro", "/r"};
  handler.OnMessage(2, argv);
  EXPECT_EQ(desktop.Texts(), "find:vantro-1 fwd:0");
  EXPECT_EQ(published, std::vector<std::string>{"vantro status no window appli=vantro"});
  desktop.Clear();
  desktop.AddWindow("VANTRO");  // another program's window of that class
  handler.OnMessage(2, argv);
  EXPECT_EQ(desktop.Texts(), "find:vantro-1 fwd:2 D:Shift U:Shift fwd:2 D:Return U:Return");
}

TEST(KeyHandler, MissingWindowTracesAndPublishesAStatusLine) {
  zarn_test::TraceCapture trace;
  RecordingDesktop desktop;
  KeyHandler handler(desktop);
  std::vector<std::string> published;
  handler.SetPublisher([&](const std::string& line) { published.push_back(line); });
  const char* argv[] = {"No Such", "-a -b  -c"};
  handler.OnMessage(2, argv);
  EXPECT_EQ(published, std::vector<std::string>{"vantro status no window appli=No Such"});
  EXPECT_TRUE(trace.Has("Vantro: no window of class No Such, message of 3 tokens dropped\n"));
}

TEST(KeyHandler, StatusShowsTheLastMessage) {
  RecordingDesktop desktop;
  desktop.AddWindow("Editor");
  vantro::VantroStatus status;
  int changes = 0;
  status.SetListener([&] { ++changes; });
  KeyHandler handler(desktop);
  handler.SetStatus(&status);
  EXPECT_EQ(vantro::VantroStatus::Lines(status.Get()), "Bus: -\nPeers: 0\nLast: none");
  const char* first[] = {"editor", "  -a /r *c "};
  handler.OnMessage(2, first);
  EXPECT_EQ(vantro::VantroStatus::Lines(status.Get()), "Bus: -\nPeers: 0\nLast: editor, 3 tokens");
  const char* second[] = {"Gone", "-x"};
  handler.OnMessage(2, second);
  EXPECT_EQ(vantro::VantroStatus::Lines(status.Get()),
            "Bus: -\nPeers: 0\nLast: Gone, 1 token (no window)");
  EXPECT_EQ(changes, 2);
  status.SetListener(nullptr);
}

// A long pause between keys ends at once on Cancel, and the token under way
// still releases what it pressed.
TEST(KeyHandler, CancelEndsThePauseBetweenKeys) {
  GatedDesktop desktop;
  desktop.AddWindow("Notepad");
  desktop.Open();
  KeyHandler handler(desktop);
  handler.SetKeyDelay(60000);
  std::thread typist([&] {
    const char* argv[] = {"Notepad", "*a -b"};
    handler.OnMessage(2, argv);
  });
  ASSERT_TRUE(desktop.WaitKeys(1));  // Shift down, then a minute's pause
  handler.Cancel();
  EXPECT_TRUE(handler.WaitIdle(5000));
  typist.join();
  EXPECT_EQ(desktop.KeyTexts(), "D:Shift U:Shift");
}

TEST(DecodeKeyCharacter, ReadsOneCharacterAndItsLength) {
  struct Case {
    const char* text;
    char32_t c;
    int length;
  } cases[] = {
      {"", 0, 0},
      {"a", U'a', 1},
      {"\xC3\xA9x", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x90\x80\x80", 0xF4, 1},  // past U+10FFFF
      {"\xE0\x80\xAF", 0xE0, 1},      // overlong
      {"\xC3", 0xC3, 1},              // cut short by the terminator
      {"\x80", 0x80, 1},              // a lone continuation byte
  };
  for (const Case& c : cases) {
    int length = -1;
    EXPECT_EQ(vantro::DecodeKeyCharacter(c.text, &length), c.c) << c.text;
    EXPECT_EQ(length, c.length) << c.text;
  }
}

}  // namespace
