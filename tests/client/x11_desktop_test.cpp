// The X11 desktop against a private Xvfb: finding windows by WM_CLASS,
// bringing them forward, and typing through XTest into a recording window.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "client/KeyHandler.h"
#include "client/x11/X11Desktop.h"
#include "tests/client/x_fixture.h"

namespace {

using vantro::DesktopWindow;
using vantro::KeyHandler;
using vantro::X11Desktop;
using vantro_test::KeyRecorder;
using vantro_test::XvfbServer;

class X11DesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vantro::InstallX11ErrorTrace();
    s_server = new XvfbServer;
    if (!s_server->Start(&s_why)) {
      delete s_server;
      s_server = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }
  void SetUp() override {
    if (s_server == nullptr) GTEST_SKIP() << "no X server for the test: " << s_why;
    m_desktop.reset(new X11Desktop(s_server->DisplayName().c_str()));
    ASSERT_TRUE(m_desktop->IsOpen());
  }
  const std::string& DisplayName() const { return s_server->DisplayName(); }

  static XvfbServer* s_server;
  static std::string s_why;
  std::unique_ptr<X11Desktop> m_desktop;
};

XvfbServer* X11DesktopTest::s_server = nullptr;
std::string X11DesktopTest::s_why;

TEST_F(X11DesktopTest, FindsTopLevelWindowsByInstanceOrClassWithoutCase) {
  KeyRecorder editor;
  ASSERT_TRUE(editor.Open(DisplayName(), "kedit", "KEditor"));
  const DesktopWindow id = editor.Id();
  EXPECT_EQ(m_desktop->FindTopLevelWindow("kedit"), id);
  EXPECT_EQ(m_desktop->FindTopLevelWindow("KEditor"), id);
  EXPECT_EQ(m_desktop->FindTopLevelWindow("keditor"), id);
  EXPECT_EQ(m_desktop->FindTopLevelWindow("KEDIT"), id);
  EXPECT_EQ(m_desktop->FindTopLevelWindow("ked"), 0u);
  EXPECT_EQ(m_desktop->FindTopLevelWindow("nothing-like-it"), 0u);
}

TEST_F(X11DesktopTest, TopmostOfTwoWindowsOfOneClassWins) {
  KeyRecorder first, second;
  ASSERT_TRUE(first.Open(DisplayName(), "twin", "Twin"));
  ASSERT_TRUE(second.Open(DisplayName(), "twin", "Twin"));
  XRaiseWindow(first.XDisplay(), first.Id());
  XSync(first.XDisplay(), False);
  EXPECT_EQ(m_desktop->FindTopLevelWindow("twin"), first.Id());
  XRaiseWindow(second.XDisplay(), second.Id());
  XSync(second.XDisplay(), False);
  EXPECT_EQ(m_desktop->FindTopLevelWindow("twin"), second.Id());
}

// Under a window manager the client window sits inside a frame of the
// manager's, which has no WM_CLASS of its own.
TEST_F(X11DesktopTest, FindsTheClientInsideAFrame) {
  KeyRecorder client;
  ASSERT_TRUE(client.Open(DisplayName(), "framed", "Framed"));
  Display* d = client.XDisplay();
  Window frame = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 220, 130, 0, 0, 0);
  Window inner = XCreateSimpleWindow(d, frame, 0, 0, 220, 130, 0, 0, 0);
  XReparentWindow(d, client.Id(), inner, 5, 20);
  XMapWindow(d, inner);
  XMapWindow(d, frame);
  XSync(d, False);
  EXPECT_EQ(m_desktop->FindTopLevelWindow("FRAMED"), client.Id());
  XDestroyWindow(d, frame);
  XSync(d, False);
}

TEST_F(X11DesktopTest, BringForwardMapsAndFocusesAnUnmappedWindow) {
  KeyRecorder hidden;
  ASSERT_TRUE(hidden.Open(DisplayName(), "hidden", "Hidden", 300, 300, /*map=*/false));
  const DesktopWindow id = m_desktop->FindTopLevelWindow("hidden");
  ASSERT_EQ(id, hidden.Id());
  m_desktop->BringForward(id);
  EXPECT_TRUE(hidden.WaitViewable());
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(hidden.XDisplay(), &focus, &revert);
  EXPECT_EQ(focus, hidden.Id());
  m_desktop->BringForward(0);  // nothing happens, nothing breaks
}

struct TypingCase {
  const char* name;
  const char* tokens;
  const char* received;
};

void PrintTo(const TypingCase& c, std::ostream* os) { *os << c.name; }

const TypingCase kTyping[] = {
    {"letters_and_return", "-h -i /r", "hi<Return>"},
    {"upper_case_and_digit_with_shift", "-A -z -7", "Az&"},
    {"ctrl_and_alt_combinations", "*s +F +x", "<C-s><A-F><A-x>"},
    {"special_keys", "/b /s /t /x /B", "<BackSpace> <Tab><BackSpace>"},
    {"us_punctuation_keys", "-, -. -/ -; -' -[ -] -\\ -= -` --", ",./;'[]\\=`-"},
};

class X11Typing : public X11DesktopTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(X11Typing, KeysArriveInTheTargetWindow) {
  KeyRecorder target;
  ASSERT_TRUE(target.Open(DisplayName(), "typist", "Typist"));
  KeyRecorder decoy;  // on top, but not the target
  ASSERT_TRUE(decoy.Open(DisplayName(), "decoy", "Decoy", 310, 310));
  KeyHandler handler(*m_desktop);
  const char* argv[] = {"Typist", GetParam().tokens};
  handler.OnMessage(2, argv);
  // A second message ends the run: anything stray would show before it.
  const char* end[] = {"typist", "-q"};
  handler.OnMessage(2, end);
  const std::string expected = std::string(GetParam().received) + "q";
  EXPECT_TRUE(target.WaitForLog(expected)) << "received: " << target.Log();
  EXPECT_TRUE(decoy.WaitForLog("", std::chrono::milliseconds(0))) << decoy.Log();
}

INSTANTIATE_TEST_SUITE_P(Tokens, X11Typing, ::testing::ValuesIn(kTyping),
                         [](const ::testing::TestParamInfo<TypingCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(X11DesktopNoDisplay, FindsNothingAndSendsNothing) {
  X11Desktop desktop(":32767");
  EXPECT_FALSE(desktop.IsOpen());
  EXPECT_EQ(desktop.FindTopLevelWindow("anything"), 0u);
  desktop.BringForward(1);
  desktop.SendKey('A', true);
}

}  // namespace
