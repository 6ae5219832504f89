// Test helpers for vantro's X11 pieces: a private Xvfb server, a fixture
// whose suite shares one, and a small X client whose window records the
// keys it receives.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib's macros collide with GoogleTest's names.
#undef None
#undef Bool
#undef Status

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/x11/X11Desktop.h"

extern char** environ;

namespace vantro_test {

// XvfbServer: an Xvfb of the test's own, on a display number Xvfb picks
// itself (-displayfd) so that tests can run side by side.
class XvfbServer {
 public:
  XvfbServer() = default;
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer() { Stop(); }

  // Start: false with the reason when Xvfb cannot be run or does not come up
  // within the time-out.
  bool Start(std::string* why) {
    int fds[2];
    if (pipe(fds) != 0) return Fail(why, "pipe failed");
    const std::string fd = std::to_string(fds[1]);
    // -noreset: without it the server resets whenever its last client
    // leaves, and refuses connections meanwhile.
    const char* args[] = {"Xvfb",     "-nolisten", "tcp", "-noreset",   "-displayfd",
                          fd.c_str(), "-screen",   "0",   "800x600x24", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc =
        posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      m_pid = -1;
      return Fail(why, "Xvfb cannot be run (Debian package xvfb)");
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (number.empty() || number.back() != '\n') {
      const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
      pollfd p = {fds[0], POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) break;
      char c;
      if (read(fds[0], &c, 1) != 1) break;
      number += c;
    }
    close(fds[0]);
    if (number.empty() || number.back() != '\n') {
      Stop();
      return Fail(why, "Xvfb did not say which display it serves");
    }
    number.pop_back();
    m_display = ":" + number;
    return true;
  }

  const std::string& DisplayName() const { return m_display; }

  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  static bool Fail(std::string* why, const char* text) {
    *why = text;
    return false;
  }
  pid_t m_pid = -1;
  std::string m_display;
};

// XServerTest: a fixture whose suite shares one XvfbServer, started (with
// Xlib errors made trace lines) before the suite's first test and stopped
// after its last. When none could be started HaveServer() is false and
// WhyNoServer() says why; the test should skip then. Test thread only.
class XServerTest : public ::testing::Test {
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

  static bool HaveServer() { return s_server != nullptr; }
  static const std::string& WhyNoServer() { return s_why; }
  static const std::string& DisplayName() { return s_server->DisplayName(); }

 private:
  static inline XvfbServer* s_server = nullptr;
  static inline std::string s_why;
};

// SetLayout: loads the keyboard layout (us, fr, de, ...) into the server of
// display with setxkbmap; false with the reason when it fails.
inline bool SetLayout(const std::string& display, const std::string& layout, std::string* why) {
  const char* args[] = {"setxkbmap", "-display", display.c_str(), layout.c_str(), nullptr};
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const int rc =
      posix_spawnp(&pid, "setxkbmap", &actions, nullptr, const_cast<char**>(args), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *why = "setxkbmap cannot be run (Debian package x11-xkb-utils)";
    return false;
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      *why = "setxkbmap did not end";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = "setxkbmap " + layout + " failed (Debian package xkb-data?)";
    return false;
  }
  return true;
}

// KeyRecorder: a top-level window with a WM_CLASS of the test's choosing,
// whose events it reads as an application does (keyboard map changes
// followed, text through an input context in UTF-8) while a test waits on
// its log. Test thread only. It logs every
// key press it receives except the modifier keys themselves: the text the
// press gives, or <KeysymName> when that is no printable text, and a press
// with Ctrl or Alt held as <C-x> or <A-x>, x being the text of the press
// without them (Shift shows in the text). It keeps the server time of each
// press logged.
class KeyRecorder {
 public:
  KeyRecorder() = default;
  KeyRecorder(const KeyRecorder&) = delete;
  KeyRecorder& operator=(const KeyRecorder&) = delete;
  ~KeyRecorder() {
    if (m_display == nullptr) return;
    if (m_ic != nullptr) XDestroyIC(m_ic);
    if (m_im != nullptr) XCloseIM(m_im);
    XCloseDisplay(m_display);
  }

  // Open: creates the window at x,y and, if map, maps it and waits until it
  // is viewable. False when the display cannot be opened.
  bool Open(const std::string& display, const char* instance, const char* className, int x = 300,
            int y = 300, bool map = true) {
    // Text in UTF-8, as a desktop's applications get it.
    static std::once_flag locale;
    std::call_once(locale, [] {
      if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "");
      XSetLocaleModifiers("@im=none");
    });
    m_display = XOpenDisplay(display.c_str());
    if (m_display == nullptr) return false;
    const int screen = DefaultScreen(m_display);
    m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), x, y, 200, 100, 0,
                                   BlackPixel(m_display, screen), WhitePixel(m_display, screen));
    XSelectInput(m_display, m_window, KeyPressMask | StructureNotifyMask);
    XClassHint hint = {const_cast<char*>(instance), const_cast<char*>(className)};
    XSetClassHint(m_display, m_window, &hint);
    m_im = XOpenIM(m_display, nullptr, nullptr, nullptr);
    if (m_im != nullptr)
      m_ic = XCreateIC(m_im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                       m_window, nullptr);
    if (map) {
      XMapWindow(m_display, m_window);
      if (!WaitViewable()) return false;
    }
    // The keyboard map is loaded now, as applications load it at start-up:
    // Xlib otherwise loads it at the first key, and a client slowed down
    // whose first key is a borrowed spare one then reads it without symbols.
    XkbKeycodeToKeysym(m_display, 38, 0, 0);
    XSync(m_display, False);
    return true;
  }

  Display* XDisplay() const { return m_display; }
  Window Id() const { return m_window; }
  // HasUtf8: whether text past Latin-1 can be read (an input context).
  bool HasUtf8() const { return m_ic != nullptr; }

  bool WaitViewable(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      XWindowAttributes a;
      if (XGetWindowAttributes(m_display, m_window, &a) && a.map_state == IsViewable) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // WaitForLog: reads the window's events until the log equals expected
  // or the time-out passes; returns whether it does.
  bool WaitForLog(const std::string& expected,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      Pump();
      if (m_log == expected) return true;
      // The log only grows: once it is off the expected text it stays off.
      if (expected.compare(0, m_log.size(), m_log) != 0) return false;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  const std::string& Log() const { return m_log; }
  // PressTimes: the server time (ms) of each press logged, in order.
  const std::vector<unsigned long>& PressTimes() const { return m_times; }
  void ClearLog() {
    Pump();
    m_log.clear();
    m_times.clear();
  }

 private:
  void Pump() {
    while (XPending(m_display) > 0) {
      XEvent e;
      XNextEvent(m_display, &e);
      if (e.type == MappingNotify) {
        XRefreshKeyboardMapping(&e.xmapping);
        continue;
      }
      if (XFilterEvent(&e, 0)) continue;
      if (e.type != KeyPress) continue;
      KeySym keysym = NoSymbol;
      std::string text = Text(e.xkey, &keysym);
      if (IsModifierKeysym(keysym)) continue;
      const bool control = (e.xkey.state & ControlMask) != 0;
      const bool alt = (e.xkey.state & Mod1Mask) != 0;
      if (control || alt) {
        XKeyEvent plain = e.xkey;
        plain.state &= ~(ControlMask | Mod1Mask);
        text = Text(plain, &keysym);
      }
      const bool printable =
          !text.empty() && static_cast<unsigned char>(text[0]) >= 0x20 && text[0] != 0x7f;
      std::string name =
          printable ? text : (XKeysymToString(keysym) != nullptr ? XKeysymToString(keysym) : "?");
      std::string mods = std::string(control ? "C-" : "") + (alt ? "A-" : "");
      m_log += mods.empty() && printable ? name : "<" + mods + name + ">";
      m_times.push_back(e.xkey.time);
    }
  }
  std::string Text(XKeyEvent& key, KeySym* keysym) {
    char buffer[64];
    int n = 0;
    if (m_ic != nullptr) {
      int status = 0;  // Xlib's Status
      n = Xutf8LookupString(m_ic, &key, buffer, sizeof buffer - 1, keysym, &status);
      if (status != XLookupChars && status != XLookupBoth) n = 0;
    } else {
      n = XLookupString(&key, buffer, sizeof buffer - 1, keysym, nullptr);
    }
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  }
  static bool IsModifierKeysym(KeySym k) {
    return k == XK_Shift_L || k == XK_Shift_R || k == XK_Control_L || k == XK_Control_R ||
           k == XK_Alt_L || k == XK_Alt_R || k == XK_Meta_L || k == XK_Meta_R ||
           k == XK_ISO_Level3_Shift || k == XK_Mode_switch;
  }

  Display* m_display = nullptr;
  Window m_window = 0;
  XIM m_im = nullptr;
  XIC m_ic = nullptr;
  std::string m_log;
  std::vector<unsigned long> m_times;
};

}  // namespace vantro_test
