// vantro's program flow with a platform of the test's own: a recording
// desktop and a main window that the test drives, over a real bus.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

#include "bus/Zarn.h"
#include "bus/ZarnApplication.h"
#include "client/RecordingDesktop.h"
#include "client/VantroClient.h"
#include "client/VantroOptions.h"
#include "client/VantroProgram.h"
#include "client/VantroStatus.h"
#include "support/environment.h"
#include "support/raw_peer.h"
#include "support/sockets.h"
#include "support/trace_capture.h"

namespace {

using zarn_test::FreeUdpPort;
using zarn_test::WaitUntil;

// Counts the connections and disconnections of the peer named "Vantro".
class PeerWatch : public ZarnApplicationCallback {
 public:
  void OnApplicationConnected(ZarnApplication* peer) override {
    if (std::strcmp(peer->GetName(), "Vantro") == 0) ++connected;
  }
  void OnApplicationDisconnected(ZarnApplication* peer) override {
    if (std::strcmp(peer->GetName(), "Vantro") == 0) ++disconnected;
  }
  std::atomic<int> connected{0};
  std::atomic<int> disconnected{0};
};

// A platform that logs each call in order; the window's loop runs
// whatever the test gives it.
class TestPlatform : public vantro::VantroPlatform, public vantro::MainWindow {
 public:
  bool initOk = true;
  bool createOk = true;
  std::function<void()> loop = [] {};
  std::function<void()> afterDestroy = [] {};
  std::function<void(vantro::VantroStatus&)> created = [](vantro::VantroStatus&) {};
  std::string log;
  std::string helpTitle, helpText;
  vantro::RecordingDesktop desktop;
  vantro::VantroStatus* status = nullptr;  // what the window shows, from Create

  void ShowHelp(const char* title, const char* text) override {
    Log("help");
    helpTitle = title;
    helpText = text;
  }
  void ShowComplaint(const char* text) override { Log(std::string("complaint:") + text); }
  bool InitializeThread() override {
    Log("init");
    return initOk;
  }
  void UninitializeThread() override { Log("uninit"); }
  vantro::Desktop& GetDesktop() override {
    Log("desktop");
    return desktop;
  }
  vantro::MainWindow& GetMainWindow() override { return *this; }

  bool Create(vantro::VantroStatus& shown, std::function<void(vantro::DesktopWindow)> onCreated,
              std::function<void()> onDestroy) override {
    Log("create");
    status = &shown;
    created(shown);
    if (createOk) onCreated(kOwnWindow);
    m_onDestroy = std::move(onDestroy);
    return createOk;
  }
  vantro::DesktopWindow Handle() const override { return kOwnWindow; }
  static const vantro::DesktopWindow kOwnWindow = 9;  // none of the desktop's
  void RunLoop() override {
    Log("run");
    loop();
  }
  void Destroy() override {
    Log("destroy");
    if (m_onDestroy) m_onDestroy();
    m_onDestroy = nullptr;
    afterDestroy();
  }

 private:
  void Log(const std::string& what) {
    if (!log.empty()) log += ' ';
    log += what;
  }
  std::function<void()> m_onDestroy;
};

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    const int port = FreeUdpPort();
    ASSERT_GT(port, 0);
    m_domain = "127.255.255.255:" + std::to_string(port);
  }
  std::string m_domain;
};

// The key message arrives on a bus reader thread while the window runs,
// and destroying the window takes vantro off the bus before the program
// goes on.
TEST_F(Program, TypesWhileTheWindowRunsAndLeavesTheBusWhenItIsDestroyed) {
  PeerWatch watch;
  Zarn bus("ProgramTest", "", &watch, false);
  bus.start(m_domain.c_str());
  TestPlatform platform;
  platform.desktop.AddWindow("Notepad");
  bool typed = false, leftInDestroy = false;
  platform.loop = [&] {
    ASSERT_TRUE(WaitUntil([&] { return watch.connected.load() == 1; }));
    EXPECT_EQ(bus.SendMsg("vantro appli=notepad string=-o -k"), 1);
    typed = WaitUntil([&] {
      return platform.desktop.Texts() ==
             "find:notepad-9 fwd:1 D:Shift U:Shift fwd:1 D:O U:O fwd:1 D:K U:K";
    });
    // The window's lines follow the bus and the messages.
    EXPECT_TRUE(WaitUntil([&] {
      return vantro::VantroStatus::Lines(platform.status->Get()) ==
             "Bus: " + m_domain + "\nPeers: 1\nLast: notepad, 2 tokens";
    })) << vantro::VantroStatus::Lines(platform.status->Get());
  };
  platform.afterDestroy = [&] {
    leftInDestroy = WaitUntil([&] { return watch.disconnected.load() == 1; });
  };
  const std::string line = "-b " + m_domain;
  EXPECT_EQ(vantro::RunVantro(vantro::ParseCommandLine(line.c_str()), platform), 0);
  EXPECT_TRUE(typed) << platform.desktop.Texts();
  EXPECT_TRUE(leftInDestroy);
  EXPECT_EQ(platform.log, "desktop init create run destroy uninit");
}

// A peer that meets vantro as it joins the bus, before vantro has gone on
// (held here in its last step, showing the domain joined), gets vantro's
// pattern with its introduction: once it is told vantro is connected, what
// it sends is typed. The peer is raw and says nothing, so that vantro
// reports nothing to the status it is held in.
TEST_F(Program, APeerMeetingVantroAsItJoinsGetsItsPatternWithTheIntroduction) {
  using namespace zarn_test;
  RawSocket udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_NE(udp, kNoSocket);
  ASSERT_TRUE(SetIntOption(udp, SO_REUSEADDR, 1));
  const unsigned domainPort =
      static_cast<unsigned>(std::stoi(m_domain.substr(m_domain.rfind(':') + 1)));
  sockaddr_in any = Address("0.0.0.0", domainPort);
  ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  TestPlatform platform;
  std::atomic<bool> held{false};
  RawPeer raw;
  std::string introduction;
  platform.created = [&](vantro::VantroStatus& shown) {
    shown.SetListener([&] {
      if (shown.Get().domain.empty() || held.exchange(true)) return;
      char datagram[64] = {0};
      if (!WaitReadable(udp, 5000) || ::recv(udp, datagram, sizeof datagram - 1, 0) <= 0) return;
      int version = 0, port = 0;
      if (std::sscanf(datagram, "%d %d", &version, &port) != 2 || !raw.Connect(port)) return;
      for (std::string l = raw.ReadLine(); !l.empty(); l = raw.ReadLine()) {
        introduction += l;
        if (l == "5 0" STX "\n") break;
      }
    });
  };
  const std::string line = "-b " + m_domain;
  EXPECT_EQ(vantro::RunVantro(vantro::ParseCommandLine(line.c_str()), platform), 0);
  CloseSocket(udp);
  EXPECT_NE(introduction.find("1 0" STX "vantro appli=(.*) string=(.*)\n"), std::string::npos)
      << introduction;
  const std::string end = "5 0" STX "\n";
  ASSERT_GE(introduction.size(), end.size()) << introduction;
  EXPECT_EQ(introduction.substr(introduction.size() - end.size()), end) << introduction;
}

TEST_F(Program, ClientRefusesAPrefixThatDoesNotFitItsPatternAndBindsNothingAfterShutdown) {
  zarn_test::TraceCapture trace;
  vantro::RecordingDesktop desktop;
  vantro::KeyHandler handler(desktop);
  vantro::VantroStatus status;
  vantro::VantroClient client(m_domain.c_str(), handler, status);
  client.Start();
  EXPECT_STREQ(client.BusAddress(), m_domain.c_str());
  EXPECT_FALSE(client.Bind(std::string(36, 'p').c_str()));
  EXPECT_TRUE(trace.Has("Vantro: class prefix of 36 characters refused (at most 35)\n"));
  EXPECT_TRUE(client.Bind(std::string(35, 'p').c_str()));
  EXPECT_TRUE(client.Bind(nullptr));
  client.Shutdown();
  EXPECT_EQ(client.Bus(), nullptr);
  EXPECT_FALSE(client.Bind("traffic"));
  client.Shutdown();                              // a second time does nothing
  client.Publish("vantro status after the end");  // goes nowhere, breaks nothing
}

// Without -b the bus takes ZARNBUS (the bus's own rule), and the window
// shows the domain joined.
TEST_F(Program, WithoutADomainTheClientTakesZarnbus) {
  PeerWatch watch;
  Zarn bus("ProgramTest", "", &watch, false);
  bus.start(m_domain.c_str());
  const char* saved = std::getenv("ZARNBUS");
  const std::string restore = saved != nullptr ? saved : "";
  zarn_test::SetEnvironment("ZARNBUS", m_domain.c_str());
  vantro::RecordingDesktop desktop;
  vantro::KeyHandler handler(desktop);
  vantro::VantroStatus status;
  {
    vantro::VantroClient client(nullptr, handler, status);
    client.Start();
    EXPECT_STREQ(client.BusAddress(), m_domain.c_str());
    EXPECT_EQ(status.Get().domain, m_domain);
    EXPECT_TRUE(WaitUntil([&] { return watch.connected.load() == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return status.Get().peers == 1; }));
  }
  if (saved != nullptr)
    zarn_test::SetEnvironment("ZARNBUS", restore.c_str());
  else
    zarn_test::UnsetEnvironment("ZARNBUS");
}

struct FlowCase {
  const char* name;
  const char* options;  // after "-b <test domain>"
  bool initOk;
  bool createOk;
  int exitCode;
  const char* log;
};

void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

const FlowCase kFlows[] = {
    {"help_before_bus_and_window", "-h", true, true, 0, "help"},
    {"complaint_then_help", "-r 123456789012345678901234567890123456 -h", true, true, 0,
     "complaint:vantro: -r value of 36 characters refused (the class prefix holds at most 35); "
     "keeping \"\" help"},
    {"thread_start_up_fails", "", false, true, -1, "desktop init"},
    {"window_cannot_be_made", "", true, false, -1, "desktop init create uninit"},
    {"normal_end", "-r traffic", true, true, 0, "desktop init create run destroy uninit"},
};

class Flows : public Program, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(Flows, EndsWithItsCodeAfterTheseSteps) {
  const FlowCase& c = GetParam();
  TestPlatform platform;
  platform.initOk = c.initOk;
  platform.createOk = c.createOk;
  const std::string line = "-b " + m_domain + " " + c.options;
  EXPECT_EQ(vantro::RunVantro(vantro::ParseCommandLine(line.c_str()), platform), c.exitCode);
  EXPECT_EQ(platform.log, c.log);
  if (platform.log.find("help") != std::string::npos) {
    EXPECT_EQ(platform.helpTitle, vantro::kHelpTitle);
    EXPECT_EQ(platform.helpText, vantro::kHelpText);
  }
}

INSTANTIATE_TEST_SUITE_P(Program, Flows, ::testing::ValuesIn(kFlows),
                         [](const ::testing::TestParamInfo<FlowCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
