// The vantro program as a process under a private Xvfb: bus messages from a
// second bus typed into a window of the test's own, its exit paths, its help
// and its refusal to run without a display.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "bus/Zarn.h"
#include "bus/ZarnApplication.h"
#include "client/Desktop.h"
#include "client/VantroOptions.h"
#include "client/x11/X11Desktop.h"
#include "support/child_process.h"
#include "support/sockets.h"
#include "support/trace_capture.h"
#include "tests/client/x_fixture.h"

namespace {

using vantro::X11Desktop;
using vantro_test::KeyRecorder;
using vantro_test::XServerTest;
using zarn_test::ChildProcess;
using zarn_test::FreeUdpPort;
using zarn_test::WaitUntil;

// VantroProcess: the vantro program started with its own environment, its
// standard output and error collected.
class VantroProcess {
 public:
  // Start: display empty means no DISPLAY at all; ZARNBUS is unset unless
  // env gives it.
  bool Start(const std::vector<std::string>& args, const std::string& display,
             std::vector<std::string> env = {}) {
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    m_child.reset(new ChildProcess(VANTRO_PATH, args, env, {"DISPLAY", "ZARNBUS"}));
    return m_child->Started();
  }

  // WaitExit: true with the exit status once the process has ended within
  // the time-out.
  bool WaitExit(int* status, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const int code = m_child->WaitExit(timeout);
    if (code < 0) return false;
    *status = code;
    return true;
  }

  std::string Out() const { return m_child->Stdout(); }
  std::string Err() const { return m_child->Stderr(); }

 private:
  std::unique_ptr<ChildProcess> m_child;
};

// PeerWatch: tells when the peer named "Vantro" has sent its patterns.
class PeerWatch : public ZarnApplicationCallback {
 public:
  void OnApplicationConnected(ZarnApplication* peer) override {
    if (std::strcmp(peer->GetName(), "Vantro") == 0) ++m_connected;
  }
  void OnApplicationDisconnected(ZarnApplication*) override {}
  int Connected() const { return m_connected.load(); }

 private:
  std::atomic<int> m_connected{0};
};

// StatusWatch: the status lines vantro publishes ("vantro status ...").
class StatusWatch : public ZarnMessageCallback {
 public:
  void OnMessage(ZarnApplication*, int argc, const char** argv) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lines.push_back(argc > 0 ? argv[0] : "");
  }
  bool WaitFor(const std::string& line) {
    return WaitUntil([&] {
      std::lock_guard<std::mutex> hold(m_lock);
      for (const auto& l : m_lines)
        if (l == line) return true;
      return false;
    });
  }
  std::string All() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::string all;
    for (const auto& l : m_lines) all += "[" + l + "]";
    return all;
  }

 private:
  std::mutex m_lock;  // guards m_lines
  std::vector<std::string> m_lines;
};

class VantroProcessTest : public XServerTest {
 protected:
  void SetUp() override {
    if (!HaveServer()) GTEST_SKIP() << "no X server for the test: " << WhyNoServer();
    const int port = FreeUdpPort();
    ASSERT_GT(port, 0);
    m_domain = "127.255.255.255:" + std::to_string(port);
  }
  void TearDown() override { m_bus.reset(); }

  // StartVantroOnTheBus: starts vantro on the test's domain with the extra
  // arguments, and a bus of the test's own, and waits until vantro's peer
  // has introduced itself to it.
  // With domainBy "ZARNBUS" the domain goes in the environment, not in -b.
  void StartVantroOnTheBus(VantroProcess& vantro, std::vector<std::string> extra = {},
                           const std::string& domainBy = "-b") {
    std::vector<std::string> args;
    std::vector<std::string> env;
    if (domainBy == "-b")
      args = {"-b", m_domain};
    else
      env = {"ZARNBUS=" + m_domain};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(vantro.Start(args, DisplayName(), env));
    m_bus.reset(new Zarn("VantroTest", "", &m_watch, false));
    m_bus->BindMsg("^vantro status (.*)", &m_status);
    m_bus->start(m_domain.c_str());
    ASSERT_TRUE(WaitUntil([&] { return m_watch.Connected() > 0; }, std::chrono::seconds(10)))
        << "vantro never joined the bus " << m_domain << "; its errors: " << vantro.Err();
  }

  std::string m_domain;
  PeerWatch m_watch;
  StatusWatch m_status;
  std::unique_ptr<Zarn> m_bus;
};

struct BusCase {
  const char* name;
  const char* message;   // %s: the recording window's class
  const char* received;  // what the window gets from it
};

// Played in order into one window; nothing may arrive that a row does not
// expect, so a missing target shows as stray keys in the next row.
const BusCase kBusCases[] = {
    {"missing_target_types_nothing", "vantro appli=NoSuchWindowClass string=-z", ""},
    {"letters_and_return", "vantro appli=%s string=-h -i /r", "hi<Return>"},
    {"ctrl_and_alt_combinations", "vantro appli=%s string=*s +F +x", "<C-s><A-F><A-x>"},
    {"shift_for_capitals_and_digits", "vantro appli=%s string=-A -7", "A&"},
    {"runs_of_blanks", "vantro appli=%s string=-a    -b /s", "ab "},
    {"default_pattern_is_not_anchored", "traffic vantro appli=%s string=-u", "u"},
    {"class_without_case", "vantro appli=BUSRECORDER string=-k", "k"},
};

TEST_F(VantroProcessTest, TypesBusMessagesIntoTheWindowOfTheirClass) {
  KeyRecorder window;
  ASSERT_TRUE(window.Open(DisplayName(), "busrec", "BusRecorder"));
  VantroProcess vantro;
  ASSERT_NO_FATAL_FAILURE(StartVantroOnTheBus(vantro));
  std::string expected;
  for (const BusCase& c : kBusCases) {
    SCOPED_TRACE(c.name);
    char message[200];
    std::snprintf(message, sizeof message, c.message, "BusRecorder");
    EXPECT_EQ(m_bus->SendMsg("%s", message), 1);
    expected += c.received;
    ASSERT_TRUE(window.WaitForLog(expected))
        << "received: " << window.Log() << "; vantro said: " << vantro.Err();
  }
}

TEST_F(VantroProcessTest, ClassPrefixAnchorsThePattern) {
  KeyRecorder window;
  ASSERT_TRUE(window.Open(DisplayName(), "prefixrec", "PrefixRecorder"));
  VantroProcess vantro;
  ASSERT_NO_FATAL_FAILURE(StartVantroOnTheBus(vantro, {"-r", "traffic"}));
  EXPECT_EQ(m_bus->SendMsg("vantro appli=prefixrec string=-a"), 0);
  EXPECT_EQ(m_bus->SendMsg("x traffic appli=prefixrec string=-a"), 0);
  EXPECT_EQ(m_bus->SendMsg("traffic appli=prefixrec string=-b"), 1);
  EXPECT_TRUE(window.WaitForLog("b"))
      << "received: " << window.Log() << "; vantro said: " << vantro.Err();
}

// What vantro publishes for a message it cannot play, and that it passes
// over its own window.
TEST_F(VantroProcessTest, PublishesAStatusLineForAMessageItCannotPlay) {
  KeyRecorder window;
  ASSERT_TRUE(window.Open(DisplayName(), "statusrec", "StatusRecorder"));
  VantroProcess vantro;
  ASSERT_NO_FATAL_FAILURE(StartVantroOnTheBus(vantro));
  // vantro's window is up, so that the own-window row means something.
  X11Desktop desktop(DisplayName().c_str());
  ASSERT_TRUE(WaitUntil([&] { return desktop.FindTopLevelWindow("vantro", 0) != 0; }));
  const struct {
    std::string message;
    std::string status;
  } rows[] = {
      {"vantro appli=NoSuchWindow string=-a", "no window appli=NoSuchWindow"},
      {"vantro appli=statusrec string=" + std::string(2048, 'x'), "too long appli=statusrec"},
      {"vantro appli=" + std::string(100, 'c') + " string=-a", "too long"},
      {"vantro appli=Vantro string=/r", "no window appli=Vantro"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    EXPECT_EQ(m_bus->SendMsg("%s", row.message.c_str()), 1);
    EXPECT_TRUE(m_status.WaitFor(row.status)) << m_status.All();
  }
  // Still running, and nothing was typed anywhere but here.
  EXPECT_EQ(m_bus->SendMsg("vantro appli=statusrec string=-o -k"), 1);
  EXPECT_TRUE(window.WaitForLog("ok"))
      << "received: " << window.Log() << "; vantro said: " << vantro.Err();
  int status = -1;
  EXPECT_FALSE(vantro.WaitExit(&status, std::chrono::milliseconds(0)));
}

TEST_F(VantroProcessTest, WithoutDashBJoinsTheDomainOfZarnbus) {
  KeyRecorder window;
  ASSERT_TRUE(window.Open(DisplayName(), "envrec", "EnvRecorder"));
  VantroProcess vantro;
  ASSERT_NO_FATAL_FAILURE(StartVantroOnTheBus(vantro, {}, "ZARNBUS"));
  EXPECT_EQ(m_bus->SendMsg("vantro appli=envrec string=-e"), 1);
  EXPECT_TRUE(window.WaitForLog("e"))
      << "received: " << window.Log() << "; vantro said: " << vantro.Err();
}

// -d spaces the key events: between two presses come at least two pauses
// (the release between them), three before D (its Shift press too), by the
// server's own clock. The server stamps each event when it gets to it, so
// one event held up on a loaded machine shortens the gap before the next:
// half a gap of slack each, and the whole run seven pauses less one.
TEST_F(VantroProcessTest, DelaySpacesTheKeyEvents) {
  KeyRecorder window;
  ASSERT_TRUE(window.Open(DisplayName(), "delayrec", "DelayRecorder"));
  VantroProcess vantro;
  ASSERT_NO_FATAL_FAILURE(StartVantroOnTheBus(vantro, {"-d", "60"}));
  EXPECT_EQ(m_bus->SendMsg("vantro appli=delayrec string=-a -b -c -D"), 1);
  ASSERT_TRUE(window.WaitForLog("abcD"))
      << "received: " << window.Log() << "; vantro said: " << vantro.Err();
  const std::vector<unsigned long> times = window.PressTimes();
  ASSERT_EQ(times.size(), 4u);
  const unsigned long least[] = {60, 60, 90};
  for (size_t i = 1; i < times.size(); ++i)
    EXPECT_GE(times[i] - times[i - 1], least[i - 1]) << "press " << i;
  EXPECT_GE(times[3] - times[0], 6u * 60u);
}

struct DieCase {
  const char* name;
  std::vector<std::string> options;
  bool ends;  // with exit status -1
};

void PrintTo(const DieCase& c, std::ostream* os) { *os << c.name; }

class VantroDie : public VantroProcessTest, public ::testing::WithParamInterface<DieCase> {};

TEST_P(VantroDie, EndsOnDieUnlessToldToRefuse) {
  KeyRecorder window;
  ASSERT_TRUE(window.Open(DisplayName(), "dierec", "DieRecorder"));
  VantroProcess vantro;
  ASSERT_NO_FATAL_FAILURE(StartVantroOnTheBus(vantro, GetParam().options));
  ZarnApplication* peer = m_bus->GetApplication("Vantro");
  ASSERT_NE(peer, nullptr);
  m_bus->SendDieMsg(peer);
  int status = -1;
  if (GetParam().ends) {
    ASSERT_TRUE(vantro.WaitExit(&status)) << "vantro said: " << vantro.Err();
    EXPECT_EQ(status, 255);
    return;
  }
  // The Die went first on the one connection: a message after it still types.
  EXPECT_EQ(m_bus->SendMsg("vantro appli=dierec string=-l"), 1) << "vantro said: " << vantro.Err();
  EXPECT_TRUE(window.WaitForLog("l"))
      << "received: " << window.Log() << "; vantro said: " << vantro.Err();
  EXPECT_FALSE(vantro.WaitExit(&status, std::chrono::milliseconds(0)));
}

const DieCase kDieCases[] = {
    {"ends_by_default", {}, true},
    {"refused_with_the_option", {"--refuse-die"}, false},
};

INSTANTIATE_TEST_SUITE_P(Die, VantroDie, ::testing::ValuesIn(kDieCases),
                         [](const ::testing::TestParamInfo<DieCase>& info) {
                           return std::string(info.param.name);
                         });

enum class Ending { kExitClick, kEnter, kCloseRequest, kEscapeThenEnter };

struct EndingCase {
  const char* name;
  Ending ending;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class VantroEnding : public VantroProcessTest, public ::testing::WithParamInterface<EndingCase> {
 protected:
  // The vantro window, once viewable; 0 after the time-out.
  Window VantroWindow(X11Desktop& desktop, Display* d) {
    Window w = 0;
    WaitUntil([&] {
      w = static_cast<Window>(desktop.FindTopLevelWindow("vantro", 0));
      XWindowAttributes a;
      return w != 0 && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
    });
    return w;
  }
};

TEST_P(VantroEnding, EndsWithZeroExceptOnEscape) {
  VantroProcess vantro;
  ASSERT_NO_FATAL_FAILURE(StartVantroOnTheBus(vantro));
  X11Desktop desktop(DisplayName().c_str());
  Display* d = XOpenDisplay(DisplayName().c_str());
  ASSERT_NE(d, nullptr);
  const Window w = VantroWindow(desktop, d);
  ASSERT_NE(w, 0u) << vantro.Err();
  char title[16] = "";
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name != nullptr) {
    std::snprintf(title, sizeof title, "%s", name);
    XFree(name);
  }
  EXPECT_STREQ(title, "Vantro");

  int status = -1;
  switch (GetParam().ending) {
    case Ending::kExitClick: {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      ASSERT_TRUE(XQueryTree(d, w, &root, &parent, &children, &count));
      ASSERT_EQ(count, 1u);  // the Exit button
      const Window button = children[0];
      XFree(children);
      int x = 0, y = 0;
      Window child = 0;
      XRaiseWindow(d, w);
      XTranslateCoordinates(d, button, root, 10, 10, &x, &y, &child);
      XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
      XTestFakeButtonEvent(d, 1, True, CurrentTime);
      XTestFakeButtonEvent(d, 1, False, CurrentTime);
      XFlush(d);
      break;
    }
    case Ending::kEnter:
      desktop.BringForward(w);
      desktop.SendKey(vantro::kVkReturn, true);
      desktop.SendKey(vantro::kVkReturn, false);
      break;
    case Ending::kCloseRequest: {
      XEvent e = {};
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, w, False, NoEventMask, &e);
      XFlush(d);
      break;
    }
    case Ending::kEscapeThenEnter:
      desktop.BringForward(w);
      desktop.SendKey(vantro::kVkEscape, true);
      desktop.SendKey(vantro::kVkEscape, false);
      // No event tells that Escape was ignored: vantro must still run a
      // while after it, and then end on Enter sent the same way.
      EXPECT_FALSE(vantro.WaitExit(&status, std::chrono::milliseconds(500)))
          << "ended with " << status << " on Escape";
      desktop.SendKey(vantro::kVkReturn, true);
      desktop.SendKey(vantro::kVkReturn, false);
      break;
  }
  ASSERT_TRUE(vantro.WaitExit(&status)) << "vantro did not end";
  EXPECT_EQ(status, 0) << vantro.Err();
  XCloseDisplay(d);
}

const EndingCase kEndings[] = {
    {"exit_button", Ending::kExitClick},
    {"enter_key", Ending::kEnter},
    {"close_request", Ending::kCloseRequest},
    {"escape_does_not_end", Ending::kEscapeThenEnter},
};

INSTANTIATE_TEST_SUITE_P(Endings, VantroEnding, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<EndingCase>& info) {
                           return std::string(info.param.name);
                         });

struct HelpCase {
  const char* name;
  std::vector<std::string> args;
  const char* complaint;  // expected on standard error, or empty
};

void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }

const HelpCase kHelpCases[] = {
    {"alone", {"-h"}, ""},
    {"as_bus_address", {"-b", "-h"}, ""},
    {"after_a_refused_value",
     {"-r", std::string(40, 'p'), "-h"},
     "vantro: -r value of 40 characters refused"},
};

class VantroHelp : public ::testing::TestWithParam<HelpCase> {};

// No display at all: the help needs none and comes before the bus.
TEST_P(VantroHelp, PrintsTheHelpTextExactlyAndEndsWithZero) {
  VantroProcess vantro;
  ASSERT_TRUE(vantro.Start(GetParam().args, ""));
  int status = -1;
  ASSERT_TRUE(vantro.WaitExit(&status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(vantro.Out(), vantro::kHelpText);
  const std::string err = vantro.Err();
  if (*GetParam().complaint == '\0')
    EXPECT_EQ(err, "");
  else
    EXPECT_NE(err.find(GetParam().complaint), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Help, VantroHelp, ::testing::ValuesIn(kHelpCases),
                         [](const ::testing::TestParamInfo<HelpCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(VantroNoDisplay, SaysSoAndEndsWithMinusOne) {
  const int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  VantroProcess vantro;
  ASSERT_TRUE(vantro.Start({"-b", "127.255.255.255:" + std::to_string(port)}, ":32767"));
  int status = -1;
  ASSERT_TRUE(vantro.WaitExit(&status));
  EXPECT_EQ(status, 255);  // -1
  EXPECT_NE(vantro.Err().find("vantro: cannot open the X display \":32767\""), std::string::npos)
      << vantro.Err();
}

}  // namespace
