// A bus's fixed server ports (ZARN_PORT, SetServerPorts), its allow-list
// setter and the trace of a refused die request, on loopback. Who is
// admitted from other hosts is tested across network namespaces
// (access_netns_test.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bus/core_support.h"
#include "support/environment.h"
#include "support/sockets.h"

namespace {

using zarn_test::RawPeer;
using zarn_test::TraceCapture;

// Sets an environment variable for its lifetime (the bus reads it when it
// is made).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    zarn_test::SetEnvironment(name, value.c_str());
  }
  ~ScopedEnv() { zarn_test::UnsetEnvironment(m_name); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* m_name;
};

// Holder: a TCP socket listening on every address at a port, standing for
// another program that has it.
class Holder {
 public:
  explicit Holder(unsigned port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = zarn_test::Address("0.0.0.0", port);
    if (m_fd == zarn_test::kNoSocket ||
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 1) != 0) {
      Release();
      return;
    }
    m_port = zarn_test::LocalPort(m_fd);
  }
  ~Holder() { Release(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  unsigned Port() const { return m_port; }  // 0 when it could not listen

 private:
  void Release() {
    zarn_test::CloseSocket(m_fd);
    m_fd = zarn_test::kNoSocket;
  }
  zarn_test::RawSocket m_fd = zarn_test::kNoSocket;
  unsigned m_port = 0;
};

bool PortFree(unsigned port) {
  Holder probe(port);
  return probe.Port() == port;
}

// TakenThenFree: a port held by a Holder with the next one free a moment
// ago; 0 when no such pair turned up.
std::unique_ptr<Holder> TakenThenFree(unsigned& taken) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::unique_ptr<Holder> h(new Holder(0));
    if (h->Port() != 0 && h->Port() < 65535 && PortFree(h->Port() + 1)) {
      taken = h->Port();
      return h;
    }
  }
  taken = 0;
  return nullptr;
}

unsigned FreeTcpPort() {
  Holder h(0);
  return h.Port();
}

// The port a bus announces in its introduction, read by a raw peer that
// connects to port: -1 when nothing answered there.
int IntroducedPort(unsigned port) {
  RawPeer peer;
  if (!peer.Connect(port)) return -1;
  const std::string line = peer.ReadLine();
  if (line.compare(0, 2, "6 ") != 0) return -1;
  return std::atoi(line.c_str() + 2);
}

TEST(ServerPorts, ZarnPortPicksTheFirstFreePortOfItsRangeOrSaysNone) {
  unsigned taken = 0;
  std::unique_ptr<Holder> holder = TakenThenFree(taken);
  ASSERT_NE(taken, 0u) << "no taken port with a free one after it";
  const std::string p = std::to_string(taken), next = std::to_string(taken + 1);
  struct Case {
    std::string value;
    unsigned port;      // what the bus listens on; 0: no server
    const char* trace;  // a trace line it writes
  };
  const Case cases[] = {
      {next, taken + 1, " TCP 0.0.0.0:"},
      {p + "-" + next, taken + 1, " TCP 0.0.0.0:"},
      {p, 0, " Can't Create server 10048\n"},  // WSAEADDRINUSE
      {p + "-" + p, 0, " Can't Create server 10048\n"},
      {"5000-4000", 0, "Zarn: ZARN_PORT '5000-4000' refused: '5000-4000' is not a TCP port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("ZARN_PORT=" + c.value);
    TraceCapture traces;
    ScopedEnv env("ZARN_PORT", c.value);
    Zarn bus("Fixed", "", nullptr, false);
    EXPECT_EQ(bus.GetApplicationPort(), c.port);
    EXPECT_TRUE(traces.Contains(c.trace));
    if (c.port != 0) {
      EXPECT_EQ(IntroducedPort(c.port), static_cast<int>(c.port));
    } else {
      EXPECT_TRUE(traces.Contains(" Can't Create server "));
      // No server, so no watcher: start announces nothing.
      traces.Clear();
      bus.start(zarn_test::TestDomain().c_str());
      EXPECT_FALSE(traces.Contains("Broadcasting"));
    }
  }
}

TEST(ServerPorts, SetServerPortsReopensTheServerBeforeStart) {
  const std::string domain = zarn_test::TestDomain();
  TraceCapture traces;
  Zarn bus("Mover", "", nullptr, false);
  const unsigned first = bus.GetApplicationPort();
  ASSERT_NE(first, 0u);
  const unsigned port = FreeTcpPort();
  ASSERT_NE(port, 0u);

  ASSERT_TRUE(bus.SetServerPorts(std::to_string(port).c_str()));
  EXPECT_EQ(bus.GetApplicationPort(), port);
  EXPECT_EQ(IntroducedPort(port), static_cast<int>(port));
  EXPECT_EQ(IntroducedPort(first), -1) << "the old server still listens";

  // A text it cannot read changes nothing.
  EXPECT_FALSE(bus.SetServerPorts("50x0"));
  EXPECT_TRUE(traces.Contains("Zarn::SetServerPorts '50x0' refused: '50x0' is not a TCP port"));
  EXPECT_EQ(bus.GetApplicationPort(), port);

  // Started, its peers know its port: refused.
  bus.start(domain.c_str());
  EXPECT_FALSE(bus.SetServerPorts(std::to_string(FreeTcpPort()).c_str()));
  EXPECT_TRUE(traces.Contains("refused: the bus is started, stop it first"));
  EXPECT_EQ(bus.GetApplicationPort(), port);
  bus.stop();

  // None free: no server, and start does nothing, until a call succeeds.
  Holder holder(0);
  ASSERT_NE(holder.Port(), 0u);
  traces.Clear();
  EXPECT_FALSE(bus.SetServerPorts(std::to_string(holder.Port()).c_str()));
  EXPECT_EQ(bus.GetApplicationPort(), 0u);
  EXPECT_TRUE(traces.Contains(" Can't Create server 10048\n"));
  bus.start(domain.c_str());
  EXPECT_FALSE(traces.Contains("Broadcasting"));
  bus.stop();

  ASSERT_TRUE(bus.SetServerPorts(nullptr));
  const unsigned chosen = bus.GetApplicationPort();
  EXPECT_NE(chosen, 0u);
  EXPECT_EQ(IntroducedPort(chosen), static_cast<int>(chosen));
  bus.start(domain.c_str());
  EXPECT_TRUE(traces.Contains("Zarn Broadcasting on 127.255.255.255:"));
  bus.stop();
}

// A program restarted on its fixed port finds there the connections its
// last run closed, lingering; the port is taken again all the same.
TEST(ServerPorts, AFixedPortIsTakenAgainOverLingeringConnections) {
  const unsigned port = FreeTcpPort();
  ASSERT_NE(port, 0u);
  RawPeer peer;
  {
    Zarn first("FirstRun", "", nullptr, false);
    ASSERT_TRUE(first.SetServerPorts(std::to_string(port).c_str()));
    ASSERT_TRUE(peer.Connect(port));
    ASSERT_EQ(peer.ReadLine().compare(0, 2, "6 "), 0);
    // The bus closes the connection first (it is the one left lingering).
  }
  ASSERT_TRUE(peer.WaitClosed());
  Zarn second("SecondRun", "", nullptr, false);
  EXPECT_TRUE(second.SetServerPorts(std::to_string(port).c_str()));
  EXPECT_EQ(IntroducedPort(port), static_cast<int>(port));
}

TEST(AllowedNetworks, SetterRefusesAMalformedListAndKeepsLoopbackAdmitted) {
  TraceCapture traces;
  Zarn bus("Guarded", "", nullptr, false);
  const char* bad[] = {"10.0.0.0/8 10.0.0.0/33", "10.0.0.0/8,eth0", "192.168.1.1/24"};
  for (const char* list : bad) {
    SCOPED_TRACE(list);
    EXPECT_FALSE(bus.SetAllowedNetworks(list));
    EXPECT_TRUE(traces.Contains(std::string("Zarn::SetAllowedNetworks '") + list + "' refused: "));
    std::string error;
    EXPECT_FALSE(Zarn::CheckAllowedNetworks(list, &error));
    EXPECT_FALSE(error.empty());
  }
  // A list that names other networks only still lets this host in.
  ASSERT_TRUE(bus.SetAllowedNetworks("10.0.0.0/8 192.168.1.0/24"));
  EXPECT_EQ(IntroducedPort(bus.GetApplicationPort()), static_cast<int>(bus.GetApplicationPort()));
  EXPECT_FALSE(traces.Contains("Connexion refused"));
  EXPECT_TRUE(bus.SetAllowedNetworks(""));
  EXPECT_TRUE(bus.SetAllowedNetworks(nullptr));
}

class Refuser : public ZarnDieCallback {
 public:
  bool OnDie(ZarnApplication*, int, const char*) override {
    ++m_calls;
    return false;
  }
  std::atomic<int> m_calls{0};
};

TEST(DieRequests, ARefusedDieRequestIsTracedWithTheSendersNameAndAddress) {
  TraceCapture traces;
  Refuser refuser;
  zarn_test::RecordingMessages messages;
  Zarn bus("Survivor", "", nullptr, false);
  bus.BindDieMsg(&refuser);
  bus.BindMsg("^after (.*)$", &messages);
  RawPeer killer;
  ASSERT_TRUE(killer.Connect(bus.GetApplicationPort()));
  ASSERT_TRUE(killer.Introduce("Killer", 0, {}));
  ASSERT_TRUE(killer.Send("8 0" STX "\n"));
  const std::string line =
      "Zarn: die request from Killer at 127.0.0.1:" + std::to_string(killer.LocalPort()) +
      " refused by the die callback\n";
  EXPECT_TRUE(zarn_test::WaitUntil([&] { return traces.Has(line); })) << line;
  EXPECT_EQ(refuser.m_calls.load(), 1);
  // Still serving the peer that asked.
  ASSERT_TRUE(killer.Send("2 0" STX "all" ETX "\n"));
  ASSERT_TRUE(messages.WaitCount(1));
  EXPECT_EQ(messages.Calls()[0].args, std::vector<std::string>{"all"});
}

}  // namespace
