// Who a bus admits, across hosts: buses and hand-written peers, each a
// program in a network namespace of its own on one bridge. A bus on a
// loopback domain serves its own host only; an allow-list admits the
// networks it names, for connections and announcements alike; a list that
// cannot be read admits loopback only. Needs root; skipped otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/sockets.h"
#include "support/test_network.h"
#include "support/trace_capture.h"

#ifndef ACCESS_NODE
#error "ACCESS_NODE must name the node program"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using zarn_test::ChildProcess;
using zarn_test::RunQuietly;
using zarn_test::TestNetwork;

// BusNode: a bus run by the node program inside a namespace, tracing on
// its standard error; what it wrote goes to the test's when it goes.
class BusNode {
 public:
  BusNode(const std::string& ns, const std::string& name, const std::string& domain,
          const std::vector<std::string>& env)
      : m_child("ip", {"netns", "exec", ns, ACCESS_NODE, "bus", name, domain}, Env(env),
                {"ZARN_ALLOW", "ZARN_PORT", "ZARNBUS"}) {}
  ~BusNode() {
    m_child.CloseStdin();
    if (m_child.WaitExit(std::chrono::seconds(10)) < 0 && m_child.Started()) {
      m_child.Kill();
      m_child.WaitExit(std::chrono::seconds(10));
    }
    std::fputs(m_child.Stderr().c_str(), stderr);
  }
  BusNode(const BusNode&) = delete;
  BusNode& operator=(const BusNode&) = delete;

  // Port: the bus's TCP port once it has started, 0 when it did not.
  unsigned Port() {
    if (!m_child.WaitStdout("PORT ")) return 0;
    const std::string out = m_child.Stdout();
    return static_cast<unsigned>(std::atoi(out.c_str() + out.find("PORT ") + 5));
  }
  bool WaitOutput(const std::string& text) { return m_child.WaitStdout(text); }
  bool WaitTrace(const std::string& text) { return m_child.WaitStderr(text); }
  std::string Output() { return m_child.Stdout(); }
  std::string Traces() { return m_child.Stderr(); }

 private:
  static std::vector<std::string> Env(std::vector<std::string> env) {
    env.push_back("ZARN_TRACE=1");
    return env;
  }
  ChildProcess m_child;
};

// Probe: what a hand-written peer in namespace ns saw of host:port (see
// the node program): "EXCHANGED", "CLOSED <bytes>", ...
std::string Probe(const std::string& ns, const std::string& host, unsigned port,
                  const std::string& name) {
  ChildProcess p("ip",
                 {"netns", "exec", ns, ACCESS_NODE, "probe", host, std::to_string(port), name});
  if (p.WaitExit(std::chrono::seconds(15)) != 0) return "probe failed: " + p.Stderr();
  std::string out = p.Stdout();
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class AccessAcrossHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    if (RunQuietly("ip netns list") != 0)
      GTEST_SKIP() << "the ip tool cannot manage network namespaces";
    zarn_test::DeleteStaleNamespaces("za");
    static int run = 0;
    const int pid = static_cast<int>(getpid());
    m_network.reset(new TestNetwork("za" + std::to_string(pid) + "r" + std::to_string(run++),
                                    "10.198", pid % 250 + 1, 3));
    std::string failed;
    ASSERT_TRUE(m_network->Build(false, failed)) << "could not build the test network: " << failed;
  }

  // A domain of the test's own: the loopback broadcast address or the
  // subnet's, on a UDP port of its own.
  std::string LoopbackDomain() const { return zarn_test::TestDomain(); }
  std::string SubnetDomain() const {
    return m_network->Broadcast() + ":" + std::to_string(zarn_test::FreeUdpPort());
  }
  std::string Net(int i) const { return m_network->Node(i); }
  std::string Ip(int i) const { return m_network->Address(i); }

  std::unique_ptr<TestNetwork> m_network;
};

TEST_F(AccessAcrossHosts, ALoopbackDomainRefusesOtherHostsAndServesItsOwn) {
  BusNode bus(Net(0), "Home", LoopbackDomain(), {});
  const unsigned port = bus.Port();
  ASSERT_NE(port, 0u);
  // Closed at the accept: not a byte of the introduction came back.
  EXPECT_EQ(Probe(Net(1), Ip(0), port, "Outsider"), "CLOSED 0");
  EXPECT_TRUE(bus.WaitTrace("Connexion refused from " + Ip(1) + ":"));
  EXPECT_TRUE(bus.WaitTrace(": the domain serves this host only\n"));
  // A peer on its own host is served: the two exchange messages.
  EXPECT_EQ(Probe(Net(0), "127.0.0.1", port, "Neighbour"), "EXCHANGED");
  EXPECT_TRUE(bus.WaitOutput("HELLO from Neighbour 127.0.0.1\n")) << bus.Output();
  EXPECT_EQ(bus.Output().find("Outsider"), std::string::npos) << bus.Output();
}

// The allow-list widens a loopback domain to the hosts it names, on the
// fixed port ZARN_PORT gives, and no further.
TEST_F(AccessAcrossHosts, AnAllowListAdmitsTheHostsItNamesOnAFixedPort) {
  const unsigned fixed = zarn_test::FreeUdpPort();  // free in a new namespace anyway
  ASSERT_NE(fixed, 0u);
  BusNode bus(
      Net(0), "Home", LoopbackDomain(),
      {"ZARN_ALLOW=" + Ip(1) + "/32 192.168.77.0/24", "ZARN_PORT=" + std::to_string(fixed)});
  ASSERT_EQ(bus.Port(), fixed);
  EXPECT_EQ(Probe(Net(1), Ip(0), fixed, "Friend"), "EXCHANGED");
  EXPECT_TRUE(bus.WaitOutput("HELLO from Friend " + Ip(1) + "\n")) << bus.Output();
  EXPECT_EQ(Probe(Net(2), Ip(0), fixed, "Stranger"), "CLOSED 0");
  EXPECT_TRUE(bus.WaitTrace("Connexion refused from " + Ip(2) + ":"));
  EXPECT_TRUE(bus.WaitTrace(": not in the allowed networks\n"));
  EXPECT_EQ(Probe(Net(0), "127.0.0.1", fixed, "Neighbour"), "EXCHANGED");
  EXPECT_EQ(bus.Output().find("Stranger"), std::string::npos) << bus.Output();
}

// On a subnet domain, the bus with the list connects to the announcer it
// admits, ignores the announcement of the other, and refuses the other's
// connection; the two unrestricted buses still find each other.
TEST_F(AccessAcrossHosts, AnAllowListFiltersAnnouncementsAndConnections) {
  const std::string domain = SubnetDomain();
  BusNode guarded(Net(0), "Guarded", domain, {"ZARN_ALLOW=" + Ip(1) + "/32"});
  ASSERT_NE(guarded.Port(), 0u);
  BusNode friendly(Net(1), "Friendly", domain, {});
  ASSERT_NE(friendly.Port(), 0u);
  EXPECT_TRUE(guarded.WaitOutput("READY Friendly " + Ip(1) + "\n")) << guarded.Output();
  EXPECT_TRUE(friendly.WaitOutput("READY Guarded " + Ip(0) + "\n")) << friendly.Output();

  BusNode stranger(Net(2), "Stranger", domain, {});
  const unsigned strangerPort = stranger.Port();
  ASSERT_NE(strangerPort, 0u);
  EXPECT_TRUE(guarded.WaitTrace(" Announcement of " + Ip(2) + ":" + std::to_string(strangerPort) +
                                " ignored: not in the allowed networks\n"))
      << guarded.Traces();
  EXPECT_TRUE(stranger.WaitOutput("READY Friendly " + Ip(1) + "\n")) << stranger.Output();
  EXPECT_TRUE(friendly.WaitOutput("READY Stranger " + Ip(2) + "\n")) << friendly.Output();
  // Probed directly, the stranger's address is refused at the accept.
  EXPECT_EQ(Probe(Net(2), Ip(0), guarded.Port(), "Prober"), "CLOSED 0");
  EXPECT_TRUE(guarded.WaitTrace("Connexion refused from " + Ip(2) + ":"));
  EXPECT_EQ(guarded.Output().find("Stranger"), std::string::npos) << guarded.Output();
  EXPECT_EQ(stranger.Output().find("Guarded"), std::string::npos) << stranger.Output();
}

// A list with one bad entry applies none of it, not even the good one,
// and fails closed: on a subnet domain that would admit everyone, only
// loopback is admitted.
TEST_F(AccessAcrossHosts, AnUnreadableAllowListAdmitsLoopbackOnly) {
  const std::string list = Ip(1) + "/32 " + Ip(2) + "/33";
  BusNode bus(Net(0), "Strict", SubnetDomain(), {"ZARN_ALLOW=" + list});
  const unsigned port = bus.Port();
  ASSERT_NE(port, 0u);
  EXPECT_TRUE(bus.WaitTrace("Zarn: ZARN_ALLOW '" + list + "' refused: '" + Ip(2) +
                            "/33': the prefix length after '/' must be a number from 0 to 32; "
                            "only loopback peers are admitted\n"))
      << bus.Traces();
  EXPECT_EQ(Probe(Net(1), Ip(0), port, "Named"), "CLOSED 0");
  EXPECT_TRUE(bus.WaitTrace("the allowed networks could not be read, only loopback is admitted\n"));
  EXPECT_EQ(Probe(Net(0), "127.0.0.1", port, "Neighbour"), "EXCHANGED");
}

}  // namespace
