// The X11 desktop against a private Xvfb: finding windows by WM_CLASS,
// bringing them forward, and typing through XTest into a recording window.
#include <X11/Xatom.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "client/KeyHandler.h"
#include "client/x11/X11Desktop.h"
#include "support/trace_capture.h"
#include "tests/client/x_fixture.h"

namespace {

using vantro::DesktopWindow;
using vantro::KeyHandler;
using vantro::X11Desktop;
using vantro_test::KeyRecorder;
using vantro_test::XServerTest;

class X11DesktopTest : public XServerTest {
 protected:
  void SetUp() override {
    if (!HaveServer()) GTEST_SKIP() << "no X server for the test: " << WhyNoServer();
    m_desktop.reset(new X11Desktop(DisplayName().c_str()));
    ASSERT_TRUE(m_desktop->IsOpen());
  }

  std::unique_ptr<X11Desktop> m_desktop;
};

TEST_F(X11DesktopTest, FindsTopLevelWindowsByInstanceOrClassWithoutCase) {
  KeyRecorder editor;
  ASSERT_TRUE(editor.Open(DisplayName(), "kedit", "KEditor"));
  const DesktopWindow id = editor.Id();
  EXPECT_EQ(m_desktop->FindTopLevelWindow("kedit", 0), id);
  EXPECT_EQ(m_desktop->FindTopLevelWindow("KEditor", 0), id);
  EXPECT_EQ(m_desktop->FindTopLevelWindow("keditor", 0), id);
  EXPECT_EQ(m_desktop->FindTopLevelWindow("KEDIT", 0), id);
  EXPECT_EQ(m_desktop->FindTopLevelWindow("ked", 0), 0u);
  EXPECT_EQ(m_desktop->FindTopLevelWindow("nothing-like-it", 0), 0u);
  // The window skipped (vantro's own) is not found; another of its class is.
  EXPECT_EQ(m_desktop->FindTopLevelWindow("kedit", id), 0u);
  KeyRecorder other;
  ASSERT_TRUE(other.Open(DisplayName(), "kedit", "KEditor", 320, 320));
  XLowerWindow(other.XDisplay(), other.Id());
  XSync(other.XDisplay(), False);
  EXPECT_EQ(m_desktop->FindTopLevelWindow("kedit", id), other.Id());
  EXPECT_EQ(m_desktop->FindTopLevelWindow("kedit", 0), id);
}

TEST_F(X11DesktopTest, TopmostOfTwoWindowsOfOneClassWins) {
  KeyRecorder first, second;
  ASSERT_TRUE(first.Open(DisplayName(), "twin", "Twin"));
  ASSERT_TRUE(second.Open(DisplayName(), "twin", "Twin"));
  XRaiseWindow(first.XDisplay(), first.Id());
  XSync(first.XDisplay(), False);
  EXPECT_EQ(m_desktop->FindTopLevelWindow("twin", 0), first.Id());
  XRaiseWindow(second.XDisplay(), second.Id());
  XSync(second.XDisplay(), False);
  EXPECT_EQ(m_desktop->FindTopLevelWindow("twin", 0), second.Id());
}

// Toolkits keep unmapped windows of the application's class (a client
// leader); the window the user sees must win, wherever it is stacked.
TEST_F(X11DesktopTest, ViewableThenIconifiedThenUnmappedWindowsOfTheClassWin) {
  KeyRecorder viewable, iconified, leader;
  ASSERT_TRUE(viewable.Open(DisplayName(), "toolkit", "Toolkit"));
  ASSERT_TRUE(iconified.Open(DisplayName(), "toolkit", "Toolkit", 300, 300, /*map=*/false));
  ASSERT_TRUE(leader.Open(DisplayName(), "toolkit", "Toolkit", 300, 300, /*map=*/false));
  // What a window manager leaves on a window it iconified.
  Display* d = iconified.XDisplay();
  const Atom wmState = XInternAtom(d, "WM_STATE", False);
  long state[2] = {IconicState, 0};
  XChangeProperty(d, iconified.Id(), wmState, wmState, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(state), 2);
  XSync(d, False);
  EXPECT_EQ(m_desktop->FindTopLevelWindow("toolkit", 0), viewable.Id());
  XUnmapWindow(viewable.XDisplay(), viewable.Id());
  XSync(viewable.XDisplay(), False);
  EXPECT_EQ(m_desktop->FindTopLevelWindow("toolkit", 0), iconified.Id());
  XDeleteProperty(d, iconified.Id(), wmState);
  XSync(d, False);
  // Only unmapped windows left: the topmost of them.
  EXPECT_EQ(m_desktop->FindTopLevelWindow("toolkit", 0), leader.Id());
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
  EXPECT_EQ(m_desktop->FindTopLevelWindow("FRAMED", 0), client.Id());
  XDestroyWindow(d, frame);
  XSync(d, False);
}

TEST_F(X11DesktopTest, BringForwardMapsAndFocusesAnUnmappedWindow) {
  KeyRecorder hidden;
  ASSERT_TRUE(hidden.Open(DisplayName(), "hidden", "Hidden", 300, 300, /*map=*/false));
  const DesktopWindow id = m_desktop->FindTopLevelWindow("hidden", 0);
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
    {"shifted_punctuation_keeps_shift", "-! -: -? -_ -+ -{ -~ -\"", "!:?_+{~\""},
    {"named_keys", "/Escape /Up /F5 /right", "<Escape><Up><F5><Right>"},
};

class X11Typing : public X11DesktopTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(X11Typing, KeysArriveInTheTargetWindow) {
  KeyRecorder target;
  ASSERT_TRUE(target.Open(DisplayName(), "typist", "Typist"));
  KeyRecorder decoy;  // on top, but not the target
  ASSERT_TRUE(decoy.Open(DisplayName(), "decoy", "Decoy", 310, 310));
  std::string why;
  ASSERT_TRUE(vantro_test::SetLayout(DisplayName(), "us", &why)) << why;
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

// PretendWindowManager: just enough of a window manager to be seen as one:
// it announces itself on the root window, takes the map requests (and maps
// the windows after a short delay, as a manager animating a de-iconify
// would) and records the activation requests it receives.
class PretendWindowManager {
 public:
  bool Open(const std::string& display) {
    m_display = XOpenDisplay(display.c_str());
    if (m_display == nullptr) return false;
    const Window root = DefaultRootWindow(m_display);
    m_check = XCreateSimpleWindow(m_display, root, -10, -10, 1, 1, 0, 0, 0);
    m_checkAtom = XInternAtom(m_display, "_NET_SUPPORTING_WM_CHECK", False);
    m_activeAtom = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
    XChangeProperty(m_display, root, m_checkAtom, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&m_check), 1);
    XSelectInput(m_display, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(m_display, False);
    m_thread = std::thread([this] { Serve(); });
    return true;
  }
  ~PretendWindowManager() {
    if (m_display == nullptr) return;
    m_stop = true;
    m_thread.join();
    XDeleteProperty(m_display, DefaultRootWindow(m_display), m_checkAtom);
    XCloseDisplay(m_display);
  }
  bool WaitFor(const std::string& entry) {
    return zarn_test::WaitUntil([&] {
      std::lock_guard<std::mutex> hold(m_lock);
      return m_log.find(entry) != std::string::npos;
    });
  }

 private:
  void Serve() {
    while (!m_stop) {
      while (XPending(m_display) > 0) {
        XEvent e;
        XNextEvent(m_display, &e);
        if (e.type == MapRequest) {
          Log("map:" + std::to_string(e.xmaprequest.window));
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          XMapWindow(m_display, e.xmaprequest.window);
          XFlush(m_display);
        } else if (e.type == ClientMessage && e.xclient.message_type == m_activeAtom) {
          Log("activate:" + std::to_string(e.xclient.window));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void Log(const std::string& entry) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_log += entry + " ";
  }

  Display* m_display = nullptr;
  Window m_check = 0;
  Atom m_checkAtom = 0, m_activeAtom = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_lock;  // guards m_log
  std::string m_log;
};

TEST_F(X11DesktopTest, UnderAWindowManagerAsksItToMapAndActivateTheWindow) {
  PretendWindowManager manager;
  ASSERT_TRUE(manager.Open(DisplayName()));
  KeyRecorder target;
  ASSERT_TRUE(target.Open(DisplayName(), "managed", "Managed", 300, 300, /*map=*/false));
  KeyHandler handler(*m_desktop);
  const char* argv[] = {"managed", "-o -k"};
  handler.OnMessage(2, argv);
  const std::string id = std::to_string(target.Id());
  EXPECT_TRUE(manager.WaitFor("map:" + id));
  EXPECT_TRUE(manager.WaitFor("activate:" + id));
  EXPECT_TRUE(target.WaitForLog("ok")) << "received: " << target.Log();
}

TEST(X11DesktopNoDisplay, FindsNothingAndSendsNothing) {
  X11Desktop desktop(":32767");
  EXPECT_FALSE(desktop.IsOpen());
  EXPECT_EQ(desktop.FindTopLevelWindow("anything", 0), 0u);
  desktop.BringForward(1);
  desktop.SendKey('A', true);
  vantro::LayoutKey key;
  EXPECT_FALSE(desktop.FindCharacterKey('a', &key));
  desktop.SendUnlistedCharacter(0x20AC, true);
  desktop.SendUnlistedCharacter(0x20AC, false);
}

}  // namespace
