// vantro's Win32 side under the real window manager: the desktop's calls
// typing into an Edit control of another thread, the key table against
// VkKeyScanA, and the dialog's ways in and out of its message loop.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "client/KeyHandler.h"
#include "client/VantroStatus.h"
#include "client/win/Win32Desktop.h"
#include "client/win/Win32MainWindow.h"
#include "client/win/resource.h"
#include "support/trace_capture.h"

namespace {

// A top-level window of class "ZarnKeysTarget" with a multi-line Edit
// control that gets the focus whenever the window does, as Notepad's does.
class TargetWindow {
 public:
  TargetWindow() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "ZarnKeysTarget";
    RegisterClassA(&wc);
    m_top = CreateWindowExA(0, "ZarnKeysTarget", "keys", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                            nullptr, nullptr, wc.hInstance, nullptr);
    // A Unicode control, so that characters past the code page arrive.
    m_edit = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN,
                             0, 0, 300, 200, m_top, nullptr, wc.hInstance, nullptr);
    SetWindowLongPtrA(m_top, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(m_edit));
  }
  ~TargetWindow() {
    DestroyWindow(m_top);
    UnregisterClassA("ZarnKeysTarget", GetModuleHandleA(nullptr));
  }
  bool Exists() const { return m_top && m_edit; }
  HWND Top() const { return m_top; }
  // Text: the control's text in UTF-8.
  std::string Text() const {
    wchar_t wide[256];
    const int n = GetWindowTextW(m_edit, wide, 256);
    char buffer[1024];
    const int m =
        n > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, n, buffer, sizeof buffer, nullptr, nullptr)
              : 0;
    return std::string(buffer, m > 0 ? m : 0);
  }
  void Clear() { SetWindowTextA(m_edit, ""); }

  // Pumps this thread's messages until the text reads `expected` or the
  // time runs out; the text read last.
  std::string PumpUntil(const std::string& expected, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    std::string text;
    for (;;) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
      text = Text();
      if (text == expected || GetTickCount() - start >= timeoutMs) return text;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
  }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETFOCUS) {
      SetFocus(reinterpret_cast<HWND>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)));
      return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }
  HWND m_top = nullptr;
  HWND m_edit = nullptr;
};

// Plays one key message on another thread, as the bus's reader would. The
// reader's ShowWindow waits for the window's own thread, so this thread
// keeps dispatching its messages meanwhile.
void PlayOnAnotherThread(vantro::KeyHandler& handler, const char* target, const char* keys) {
  const char* argv[] = {target, keys};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    handler.OnMessage(2, argv);
    done = true;
  });
  while (!done) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  reader.join();
}

TEST(Win32Desktop, KeyMessagesTypeIntoTheTargetsEditControl) {
  TargetWindow target;
  ASSERT_TRUE(target.Exists());
  ShowWindow(target.Top(), SW_SHOWNORMAL);
  vantro::Win32Desktop desktop;
  vantro::KeyHandler handler(desktop);

  struct Case {
    const char* keys;
    const char* text;
  } cases[] = {
      {"-h -i /r", "hi\r\n"},  // the first one also takes the one-shot Shift
      {"-a   -b  -c", "abc"},  // runs of blanks separate like one
      {"-A -b -Z", "AbZ"},     // upper case with Shift held
      {"-7 -0", "&)"},         // digits always with Shift held (US layout)
      {"-a -b /b -c", "ac"},   // Backspace
      {"-x /s -y /t -z", "x y\tz"},
      {"-. -, -;", ".,;"},  // punctuation keys of the US layout
      {"/x -q", "q"},       // an unknown special key is skipped
      // Shifted characters keep the Shift of their key.
      {"-! -: -? -_ -+ -{ -} -| -~ -\"", "!:?_+{}|~\""},
      // Past the layout: Unicode key events, UTF-8 tokens and Latin-1 bytes.
      {"-\xC3\xA9 -\xE6\xBC\xA2 -\xE2\x82\xAC -\xE9", "\xC3\xA9\xE6\xBC\xA2\xE2\x82\xAC\xC3\xA9"},
      // Named keys: c goes first, d last, and Delete takes the c away again.
      {"-a -b /Left /Left -c /End -d /Home /Delete", "abd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    target.Clear();
    // Lower case: the class is found without regard to case.
    PlayOnAnotherThread(handler, "zarnkeystarget", c.keys);
    EXPECT_EQ(target.PumpUntil(c.text, 5000), c.text);
  }
  EXPECT_FALSE(handler.OneShotShiftPending());
}

TEST(Win32Desktop, AMissingTargetTypesNothing) {
  TargetWindow target;
  ASSERT_TRUE(target.Exists());
  vantro::Win32Desktop desktop;
  EXPECT_EQ(desktop.FindTopLevelWindow("NoSuchWindowClassAnywhere", 0), 0u);
  const auto top = reinterpret_cast<vantro::DesktopWindow>(target.Top());
  EXPECT_EQ(desktop.FindTopLevelWindow("ZARNKEYSTARGET", 0), top);
  EXPECT_EQ(desktop.FindTopLevelWindow("ZARNKEYSTARGET", top), 0u);  // vantro's own
  vantro::KeyHandler handler(desktop);
  PlayOnAnotherThread(handler, "NoSuchWindowClassAnywhere", "-a");
  EXPECT_TRUE(handler.OneShotShiftPending());
}

TEST(Win32Desktop, TheNoKeyCodeIsSkippedWithATraceLine) {
  TargetWindow target;
  ASSERT_TRUE(target.Exists());
  ShowWindow(target.Top(), SW_SHOWNORMAL);
  vantro::Win32Desktop desktop;
  desktop.BringForward(reinterpret_cast<vantro::DesktopWindow>(target.Top()));
  zarn_test::TraceCapture capture;
  desktop.SendKey(vantro::kVkNone, true);
  desktop.SendKey(vantro::kVkNone, false);
  EXPECT_EQ(capture.Count("Vantro: no key for virtual-key code 0xFF, skipped\n"), 2);
  desktop.SendKey('Q', true);
  desktop.SendKey('Q', false);
  EXPECT_EQ(target.PumpUntil("q", 5000), "q");
}

TEST(Win32Desktop, VirtualKeysAgreeWithTheUsLayoutTable) {
  // Wine reads its layout from the X server's keymap; Xvfb's is a pc105
  // "us" one, on which ( and ) have no key of their own and < sits on the
  // 102nd key. Everything else must be the US layout's key.
  const std::string differsUnderXvfb = "()<";
  vantro::Win32Desktop desktop;
  for (int c = 0x20; c < 0x7F; ++c) {
    if (differsUnderXvfb.find(static_cast<char>(c)) != std::string::npos) continue;
    vantro::LayoutKey got, us;
    ASSERT_TRUE(vantro::UsLayoutKey(static_cast<char32_t>(c), &us)) << c;
    EXPECT_TRUE(desktop.FindCharacterKey(static_cast<char32_t>(c), &got)) << c;
    EXPECT_EQ(got.code, us.code) << "character '" << static_cast<char>(c) << "'";
    EXPECT_EQ(got.shiftState, us.shiftState) << "character '" << static_cast<char>(c) << "'";
  }
}

// Runs the dialog's loop; `act` runs from a timer inside the loop.
class DialogLoop : public ::testing::Test {
 protected:
  static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    KillTimer(nullptr, s_timer);
    s_timerRan = true;
    if (s_act) s_act();
  }
  void RunWith(void (*act)()) {
    s_act = act;
    s_timerRan = false;
    s_timer = SetTimer(nullptr, 0, 50, OnTimer);
    ASSERT_NE(s_timer, 0u);
    m_window.RunLoop();
  }
  vantro::VantroStatus m_status;
  vantro::Win32MainWindow m_window;
  vantro::DesktopWindow m_created = 0;  // what Create's onCreated was given
  int m_destroyed = 0;
  static UINT_PTR s_timer;
  static bool s_timerRan;
  static void (*s_act)();
  static HWND s_dialog;
};
UINT_PTR DialogLoop::s_timer = 0;
bool DialogLoop::s_timerRan = false;
void (*DialogLoop::s_act)() = nullptr;
HWND DialogLoop::s_dialog = nullptr;

TEST_F(DialogLoop, IsDialog101MinimisedWithItsIconAndExitButton) {
  ASSERT_TRUE(m_window.Create(
      m_status, [this](vantro::DesktopWindow own) { m_created = own; }, [this] { ++m_destroyed; }));
  HWND dialog = m_window.Dialog();
  EXPECT_EQ(m_window.Handle(), reinterpret_cast<vantro::DesktopWindow>(dialog));
  EXPECT_EQ(m_created, m_window.Handle());
  ASSERT_NE(dialog, nullptr);
  char text[64];
  GetWindowTextA(dialog, text, sizeof text);
  EXPECT_STREQ(text, "Vantro");
  GetClassNameA(dialog, text, sizeof text);
  EXPECT_STREQ(text, "#32770");
  EXPECT_TRUE(IsIconic(dialog));
  EXPECT_TRUE(GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW);
  HWND button = GetDlgItem(dialog, IDOK);
  ASSERT_NE(button, nullptr);
  GetWindowTextA(button, text, sizeof text);
  EXPECT_STREQ(text, "&Exit");
  EXPECT_TRUE(GetWindowLongA(button, GWL_STYLE) & BS_DEFPUSHBUTTON);
  EXPECT_NE(SendMessageA(dialog, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(SendMessageA(dialog, WM_GETICON, ICON_SMALL, 0), 0);
  EXPECT_NE(FindResourceA(nullptr, MAKEINTRESOURCEA(102), RT_GROUP_ICON), nullptr);
  // The status lines, and their update when the status changes (posted
  // from another thread, as the bus's readers do).
  GetDlgItemTextA(dialog, IDC_STATUS, text, sizeof text);
  EXPECT_STREQ(text, "Bus: -\r\nPeers: 0\r\nLast: none");
  std::thread([this] { m_status.SetDomain("127.0.0.255:4321"); }).join();
  const DWORD start = GetTickCount();
  do {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    GetDlgItemTextA(dialog, IDC_STATUS, text, sizeof text);
    if (std::string(text).find("4321") != std::string::npos) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  } while (GetTickCount() - start < 5000);
  EXPECT_STREQ(text, "Bus: 127.0.0.255:4321\r\nPeers: 0\r\nLast: none");

  EXPECT_EQ(m_destroyed, 0);
  m_window.Destroy();
  EXPECT_EQ(m_destroyed, 1);
  EXPECT_FALSE(IsWindow(dialog));
  m_window.Destroy();  // nothing more
  EXPECT_EQ(m_destroyed, 1);
}

TEST_F(DialogLoop, EndsOnExitEnterAndCloseButNotOnEscape) {
  struct Case {
    const char* name;
    void (*act)();
    bool ends;
  } cases[] = {
      {"Exit button", [] { SendMessageA(GetDlgItem(s_dialog, IDOK), BM_CLICK, 0, 0); }, true},
      {"IDOK command", [] { PostMessageA(s_dialog, WM_COMMAND, IDOK, 0); }, true},
      {"close box", [] { PostMessageA(s_dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }, true},
      {"Escape", [] { PostMessageA(s_dialog, WM_COMMAND, IDCANCEL, 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_destroyed = 0;
    ASSERT_TRUE(m_window.Create(
        m_status, [this](vantro::DesktopWindow own) { m_created = own; },
        [this] { ++m_destroyed; }));
    s_dialog = m_window.Dialog();
    if (c.ends) {
      RunWith(c.act);
      EXPECT_TRUE(s_timerRan);
      EXPECT_EQ(m_window.ExitCode(), 0);
    } else {
      // After the action a second timer ends the loop with IDOK; had the
      // action ended it, the second timer would never have run.
      static bool s_secondRan;
      static void (*s_first)();
      s_secondRan = false;
      s_first = c.act;
      RunWith([] {
        s_first();
        SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR id, DWORD) {
          KillTimer(nullptr, id);
          s_secondRan = true;
          PostMessageA(s_dialog, WM_COMMAND, IDOK, 0);
        });
      });
      EXPECT_TRUE(s_secondRan);
    }
    EXPECT_EQ(m_destroyed, 0);  // the loop's end does not destroy the dialog
    EXPECT_TRUE(IsWindow(s_dialog));
    m_window.Destroy();
    EXPECT_EQ(m_destroyed, 1);
  }
}

}  // namespace
