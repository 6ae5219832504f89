// What arrives when the X11 desktop types characters on the us, fr and de
// layouts (loaded with setxkbmap into a private Xvfb): one message types
// one text whatever the layout, a character the layout lacks goes through a
// spare keycode that is given back afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "client/KeyHandler.h"
#include "client/x11/X11Desktop.h"
#include "support/trace_capture.h"
#include "tests/client/x_fixture.h"

namespace {

using vantro::KeyHandler;
using vantro::X11Desktop;
using vantro_test::KeyRecorder;
using vantro_test::XServerTest;

struct TextCase {
  const char* name;
  const char* tokens;
  const char* received;
};

// Played in order into one window; a row ends with -q, so that a key lost
// or stray shows in its own row.
const TextCase kSameOnEveryLayout[] = {
    {"letters", "-a -q -z -w -m -A -Q -Z", "aqzwmAQZ"},
    {"unshifted_punctuation", "-, -. -/ -; -' -[ -] -\\ -= -` --", ",./;'[]\\=`-"},
    {"shifted_punctuation", "-! -: -? -_ -+ -< -> -{ -} -| -~ -\" -@ -# -$ -% -^ -& -* -( -)",
     "!:?_+<>{}|~\"@#$%^&*()"},
    {"the_issue_text", "-H -\xC3\xA9 -: /s -? -_ -+ -< -> -{ -} -| -~ -\" -\xE2\x82\xAC -\xC3\x9F",
     "H\xC3\xA9: ?_+<>{}|~\"\xE2\x82\xAC\xC3\x9F"},
    {"latin1", "-\xC3\xA0 -\xC3\xA7 -\xC3\xB1 -\xC3\xBC -\xC3\x96 -\xC2\xA7 -\xC2\xB0 -\xC2\xBF",
     "\xC3\xA0\xC3\xA7\xC3\xB1\xC3\xBC\xC3\x96\xC2\xA7\xC2\xB0\xC2\xBF"},
    {"latin1_byte_not_utf8", "-\xE9", "\xC3\xA9"},
    {"cjk", "-\xE6\xBC\xA2 -\xE5\xAD\x97 -\xE3\x81\x82", "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x82"},
    {"named_keys",
     "/Escape /Up /Down /Left /Right /Home /End /PageUp /PageDown /Delete /Insert /F1 /F12",
     "<Escape><Up><Down><Left><Right><Home><End><Prior><Next><Delete><Insert><F1><F12>"},
    {"one_letter_specials_stay", "/r /b /s /t /x", "<Return><BackSpace> <Tab>"},
    {"ctrl_and_alt_with_shifted_characters", "*! +: *A +? */Home +/F4 *\xC3\xA9 +\xE2\x82\xAC *z",
     "<C-!><A-:><C-A><A-?><C-Home><A-F4><C-\xC3\xA9><A-\xE2\x82\xAC><C-z>"},
};

struct Layout {
  const char* name;
  const char* digits;  // what -1 -2 -3 types: the digit keys with Shift held
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

const Layout kLayouts[] = {
    {"us", "!@#"},
    {"fr", "123"},
    {"de", "!\"\xC2\xA7"},
};

class X11Layout : public XServerTest, public ::testing::WithParamInterface<Layout> {
 protected:
  void SetUp() override {
    if (!HaveServer()) GTEST_SKIP() << "no X server for the test: " << WhyNoServer();
    std::string why;
    ASSERT_TRUE(vantro_test::SetLayout(DisplayName(), GetParam().name, &why)) << why;
    m_desktop.reset(new X11Desktop(DisplayName().c_str()));
    ASSERT_TRUE(m_desktop->IsOpen());
    ASSERT_TRUE(m_window.Open(DisplayName(), "layoutrec", "LayoutRecorder"));
    ASSERT_TRUE(m_window.HasUtf8()) << "no input context for UTF-8 text";
    m_handler.reset(new KeyHandler(*m_desktop));
  }

  void Type(const char* tokens) {
    const char* argv[] = {"LayoutRecorder", tokens};
    m_handler->OnMessage(2, argv);
  }

  std::unique_ptr<X11Desktop> m_desktop;
  KeyRecorder m_window;
  std::unique_ptr<KeyHandler> m_handler;
};

TEST_P(X11Layout, OneMessageTypesOneText) {
  std::string expected;
  for (const TextCase& c : kSameOnEveryLayout) {
    SCOPED_TRACE(c.name);
    Type((std::string(c.tokens) + " -q").c_str());
    expected += std::string(c.received) + "q";
    ASSERT_TRUE(m_window.WaitForLog(expected)) << "received: " << m_window.Log();
  }
}

TEST_P(X11Layout, DigitsAreTheirKeysWithShiftHeld) {
  Type("-1 -2 -3 -q");
  const std::string expected = std::string(GetParam().digits) + "q";
  EXPECT_TRUE(m_window.WaitForLog(expected)) << "received: " << m_window.Log();
}

// The keyboard map of every keycode, as the core protocol reports it.
std::vector<KeySym> KeyboardMap(Display* d) {
  int low = 0, high = 0, perCode = 0;
  XDisplayKeycodes(d, &low, &high);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &perCode);
  std::vector<KeySym> map(syms, syms + (high - low + 1) * perCode);
  XFree(syms);
  return map;
}

TEST_P(X11Layout, SpareKeycodeIsGivenBackAfterwards) {
  Display* d = m_window.XDisplay();
  const std::vector<KeySym> before = KeyboardMap(d);
  // Two characters no layout here has, then one of them again.
  Type("-\xE6\xBC\xA2 -\xE2\x98\x83 -\xE6\xBC\xA2 -q");
  ASSERT_TRUE(m_window.WaitForLog("\xE6\xBC\xA2\xE2\x98\x83\xE6\xBC\xA2q"))
      << "received: " << m_window.Log();
  EXPECT_TRUE(zarn_test::WaitUntil([&] { return KeyboardMap(d) == before; },
                                   std::chrono::milliseconds(5000)))
      << "the spare keycodes were not given back";
}

// A character the desktop types while the layout changes under it: the
// lookup follows the map in force.
TEST_P(X11Layout, FollowsALayoutLoadedMeanwhile) {
  Type("-/ -q");
  ASSERT_TRUE(m_window.WaitForLog("/q")) << "received: " << m_window.Log();
  std::string why;
  const char* other = std::string(GetParam().name) == "fr" ? "de" : "fr";
  ASSERT_TRUE(vantro_test::SetLayout(DisplayName(), other, &why)) << why;
  Type("-/ -. -q");
  EXPECT_TRUE(m_window.WaitForLog("/q/.q")) << "received: " << m_window.Log();
}

INSTANTIATE_TEST_SUITE_P(Layouts, X11Layout, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
