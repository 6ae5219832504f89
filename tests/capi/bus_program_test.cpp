// The extended C interface end to end: the C program bus_peer (two buses of
// its own, one synchronous and one delivering on the library's threads)
// against a C++ bus of this process and a raw socket speaking the line
// protocol. Its callbacks fire in order, it refuses a die request and goes
// on, it exchanges direct messages both ways, lists its peers, and its two
// buses talk to each other. The program may be named by the environment
// variable BUS_PEER (the install test runs this with the one it built
// through pkg-config).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bus/Zarn.h"
#include "bus/ZarnApplication.h"
#include "support/child_process.h"
#include "support/raw_peer.h"
#include "support/sockets.h"

#ifndef BUS_PEER
#error "BUS_PEER must name the C program"
#endif

namespace {

using zarn_test::ChildProcess;

// What the C++ bus hears: direct messages and its connection events, with a
// wait on them.
class Recorder : public ZarnDirectMessageCallback, public ZarnApplicationCallback {
 public:
  void OnDirectMessage(ZarnApplication* peer, int id, const char* text) override {
    Add("direct " + std::to_string(id) + " " + text + " from " + peer->GetName());
  }
  void OnApplicationConnected(ZarnApplication* peer) override {
    Add(std::string("connected ") + peer->GetName());
  }
  void OnApplicationDisconnected(ZarnApplication*) override {}
  bool Wait(const std::string& line) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::seconds(10), [&] {
      for (const auto& l : m_lines)
        if (l == line) return true;
      return false;
    });
  }

 private:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lines.push_back(line);
    m_changed.notify_all();
  }
  std::mutex m_lock;  // guards m_lines
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Index of line in lines, or -1.
int Find(const std::vector<std::string>& lines, const std::string& line) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == line) return static_cast<int>(i);
  return -1;
}

TEST(CBusProgram, CallbacksDieRefusalDirectMessagesPeersAndTwoBuses) {
  const char* chosen = std::getenv("BUS_PEER");
  std::string program = chosen && *chosen ? chosen : BUS_PEER;
  std::string domain = zarn_test::TestDomain();
  ChildProcess peer(program, {domain});
  ASSERT_TRUE(peer.WaitStdout("\n")) << "no port line";
  std::string first = Lines(peer.Stdout())[0];
  ASSERT_EQ(first.rfind("port ", 0), 0u) << peer.Stdout();
  unsigned cPort = static_cast<unsigned>(std::strtoul(first.c_str() + 5, nullptr, 10));
  ASSERT_NE(cPort, 0u);

  Recorder recorder;
  Zarn bus("CxxBus", "", &recorder, false);
  bus.BindDirectMsg(&recorder);
  bus.start(domain.c_str());
  ASSERT_TRUE(recorder.Wait("connected CBus")) << peer.Stdout();
  ASSERT_TRUE(peer.WaitStdout("connected CxxBus\n")) << peer.Stdout();
  ASSERT_TRUE(peer.WaitStdout("connected CBus2\n")) << peer.Stdout();

  // Direct messages both ways: ours reaches its callback on its own thread,
  // its answer reaches ours.
  ZarnApplication* cbus = bus.GetApplication("CBus");
  ASSERT_NE(cbus, nullptr);
  bus.SendDirectMsg(cbus, 5, "hi there");
  ASSERT_TRUE(peer.WaitStdout("direct 5 hi there from CxxBus\n")) << peer.Stdout();
  EXPECT_TRUE(recorder.Wait("direct 6 echo hi there from CBus"));

  // A raw peer asks it to die: refused, and the program goes on.
  zarn_test::RawPeer raw;
  ASSERT_TRUE(raw.Connect(cPort));
  ASSERT_TRUE(raw.Introduce("RawDie", static_cast<int>(raw.LocalPort()), {}));
  ASSERT_TRUE(raw.Send("8 0" STX "\n"));
  ASSERT_TRUE(peer.WaitStdout("die refused from RawDie\n")) << peer.Stdout();
  raw.Close();
  ASSERT_TRUE(peer.WaitStdout("disconnected RawDie\n")) << peer.Stdout();

  // The snapshot of its peers: the two others, with host and bus port.
  ASSERT_EQ(bus.SendMsg("cmd peers"), 1);
  ASSERT_TRUE(peer.WaitStdout("end\n")) << peer.Stdout();
  std::vector<std::string> lines = Lines(peer.Stdout());
  int at = Find(lines, "end");
  ASSERT_GE(at, 2) << peer.Stdout();
  EXPECT_EQ(lines[at - 1], "peer CxxBus 127.0.0.1 " + std::to_string(bus.GetApplicationPort()));
  EXPECT_EQ(lines[at - 2].rfind("peer CBus2 127.0.0.1 ", 0), 0u) << lines[at - 2];

  // Its two buses talk: CBus publishes to CBus2, whose answer comes back.
  ASSERT_EQ(bus.SendMsg("cmd two hello"), 1);
  ASSERT_TRUE(peer.WaitStdout("back hello\n")) << peer.Stdout();

  ASSERT_EQ(bus.SendMsg("cmd quit"), 1);
  int status = peer.WaitExit(std::chrono::seconds(20));
  std::string out = peer.Stdout();
  EXPECT_EQ(status, 0) << out << peer.Stderr();
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  lines = Lines(out);
  EXPECT_EQ(lines.back(), "done 0");

  // One peer's events in order: connected before disconnected, and the die
  // request (answered on the reader thread as it comes, ahead of what is
  // queued) before the disconnection.
  int connected = Find(lines, "connected RawDie");
  int refused = Find(lines, "die refused from RawDie");
  int disconnected = Find(lines, "disconnected RawDie");
  EXPECT_GE(connected, 0) << out;
  EXPECT_GE(refused, 0) << out;
  EXPECT_LT(connected, disconnected) << out;
  EXPECT_LT(refused, disconnected) << out;
  // The direct message came after CxxBus was reported connected.
  EXPECT_LT(Find(lines, "connected CxxBus"), Find(lines, "direct 5 hi there from CxxBus")) << out;
  bus.stop();
}

}  // namespace
