// The key handler over the Win32 desktop's layout lookup (VkKeyScanA and
// VkKeyScanW of the layout in force, a US one where the tests run), with
// the key events recorded instead of sent: the shift state the lookup gives
// is kept, and a character the layout lacks becomes a Unicode key event.
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>

#include "client/KeyHandler.h"
#include "client/RecordingDesktop.h"
#include "client/win/Win32Desktop.h"

namespace {

using vantro::KeyHandler;
using vantro::RecordingDesktop;
using vantro::Win32Desktop;

struct TokenCase {
  const char* name;
  const char* tokens;
  const char* events;  // after the one-shot Shift
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

const TokenCase kTokens[] = {
    {"shifted_punctuation_keeps_its_shift", "-! -: -? -_ -+ -{ -~ -\"",
     "D:Shift D:1 U:1 U:Shift D:Shift D:0xBA U:0xBA U:Shift D:Shift D:0xBF U:0xBF U:Shift "
     "D:Shift D:0xBD U:0xBD U:Shift D:Shift D:0xBB U:0xBB U:Shift D:Shift D:0xDB U:0xDB U:Shift "
     "D:Shift D:0xC0 U:0xC0 U:Shift D:Shift D:0xDE U:0xDE U:Shift"},
    {"unshifted_punctuation_alone", "-; -/ -[ -.",
     "D:0xBA U:0xBA D:0xBF U:0xBF D:0xDB U:0xDB "
     "D:0xBE U:0xBE"},
    {"letters_and_digits", "-a -A -1", "D:A U:A D:Shift D:A U:A U:Shift D:Shift D:1 U:1 U:Shift"},
    {"ctrl_and_alt_with_shifted_characters", "*! +?",
     "D:Ctrl D:Shift D:1 U:1 U:Shift U:Ctrl D:Alt D:Shift D:0xBF U:0xBF U:Shift U:Alt"},
    {"outside_the_layout_as_unicode", "-\xE6\xBC\xA2 *\xE2\x82\xAC",
     "D:U+6F22 U:U+6F22 D:Ctrl D:U+20AC U:U+20AC U:Ctrl"},
    {"named_keys", "/Escape /Up */End +/F4",
     "D:Escape U:Escape D:Up U:Up D:Ctrl D:End U:End U:Ctrl D:Alt D:F4 U:F4 U:Alt"},
};

class Win32Layout : public ::testing::TestWithParam<TokenCase> {};

TEST_P(Win32Layout, KeysAsTheLayoutTypesThem) {
  Win32Desktop layout;
  RecordingDesktop desktop(&layout);
  desktop.AddWindow("Notepad");
  KeyHandler handler(desktop);
  const char* argv[] = {"Notepad", GetParam().tokens};
  handler.OnMessage(2, argv);
  EXPECT_EQ(desktop.KeyTexts(), std::string("D:Shift U:Shift ") + GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(Tokens, Win32Layout, ::testing::ValuesIn(kTokens),
                         [](const ::testing::TestParamInfo<TokenCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Win32Desktop, FindsNoWindowOfAClassNoneHas) {
  Win32Desktop desktop;
  EXPECT_EQ(desktop.FindTopLevelWindow("NoSuchClassAnywhere", 0), 0u);
}

}  // namespace
