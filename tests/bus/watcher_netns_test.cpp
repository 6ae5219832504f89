// Discovery across hosts: three buses, each a program of its own in a
// network namespace of its own, on one bridge in a private test subnet,
// find each other through the subnet's broadcast address, or through a
// multicast group. Needs root (network namespaces); skipped otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/trace_capture.h"

#ifndef WATCHER_NODE
#error "WATCHER_NODE must name the node program"
#endif

namespace {

using Clock = std::chrono::steady_clock;

int RunQuietly(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Topology: namespaces <prefix>n0..n2, each with eth0 at 10.199.<s>.(i+1)/24
// wired to a bridge in the hub namespace <prefix>h; nothing is made in the
// caller's own namespace, and everything goes with the namespaces.
class TestNetwork {
 public:
  TestNetwork(const std::string& prefix, int subnet, int nodes)
      : m_prefix(prefix), m_subnet(subnet), m_nodes(nodes) {}
  ~TestNetwork() {
    for (int i = 0; i < m_nodes; ++i) RunQuietly("ip netns del " + Node(i));
    RunQuietly("ip netns del " + Hub());
  }
  TestNetwork(const TestNetwork&) = delete;
  TestNetwork& operator=(const TestNetwork&) = delete;

  std::string Hub() const { return m_prefix + "h"; }
  std::string Node(int i) const { return m_prefix + "n" + std::to_string(i); }
  std::string Address(int i) const {
    return "10.199." + std::to_string(m_subnet) + "." + std::to_string(i + 1);
  }
  std::string Broadcast() const { return "10.199." + std::to_string(m_subnet) + ".255"; }

  // Build: makes the network; on failure names the command that failed.
  // samePort: every namespace gets the ephemeral range 40000-40009 with its
  // odd ports but 40001 reserved, so that every bus listens on 40001 (Linux
  // gives a listener the odd ports of a range first, and connects the even
  // ones); otherwise the ranges are disjoint.
  bool Build(bool multicast, std::string& failed, bool samePort = false) {
    std::vector<std::string> steps = {
        "ip netns add " + Hub(),
        "ip -n " + Hub() + " link add br0 type bridge mcast_snooping 0",
        "ip -n " + Hub() + " link set br0 up",
    };
    for (int i = 0; i < m_nodes; ++i) {
      std::string n = Node(i), p = "p" + std::to_string(i);
      // Disjoint ephemeral ranges: two buses never get the same TCP port,
      // which would make each ignore the other's announcement.
      int low = samePort ? 40000 : 40000 + 1000 * i;
      int high = samePort ? 40009 : low + 999;
      std::vector<std::string> node = {
          "ip netns add " + n,
          "ip -n " + Hub() + " link add " + p + " type veth peer name eth0 netns " + n,
          "ip -n " + Hub() + " link set " + p + " master br0 up",
          "ip -n " + n + " addr add " + Address(i) + "/24 broadcast " + Broadcast() + " dev eth0",
          "ip -n " + n + " link set lo up",
          "ip -n " + n + " link set eth0 up",
          "ip netns exec " + n + " sysctl -qw net.ipv4.ip_local_port_range='" +
              std::to_string(low) + " " + std::to_string(high) + "'",
      };
      if (samePort)
        node.push_back("ip netns exec " + n +
                       " sysctl -qw net.ipv4.ip_local_reserved_ports=40003,40005,40007,40009");
      if (multicast) node.push_back("ip -n " + n + " route add 224.0.0.0/4 dev eth0");
      steps.insert(steps.end(), node.begin(), node.end());
    }
    for (const auto& s : steps) {
      if (RunQuietly(s) != 0) {
        failed = s;
        return false;
      }
    }
    return true;
  }

 private:
  std::string m_prefix;
  int m_subnet;
  int m_nodes;
};

// NodeProcess: the node program run inside a namespace, its input and
// output piped to the test; what it writes to standard error is passed on
// to the test's when it goes.
class NodeProcess {
 public:
  NodeProcess(const std::string& ns, const std::string& name, const std::string& domain,
              const std::string& peers)
      : m_child("ip", {"netns", "exec", ns, WATCHER_NODE, name, domain, peers}) {}
  ~NodeProcess() {
    Finish(0);
    std::fputs(m_child.Stderr().c_str(), stderr);
  }
  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;

  // WaitForLine: true once a line of the output begins with prefix, false
  // when none does by the deadline.
  bool WaitForLine(const std::string& prefix, Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return zarn_test::WaitUntil(
        [&] {
          for (const auto& l : Lines())
            if (l.compare(0, prefix.size(), prefix) == 0) return true;
          return false;
        },
        left);
  }
  // Lines: the complete lines of the output so far.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    const std::string out = m_child.Stdout();
    for (size_t from = 0, lf; (lf = out.find('\n', from)) != std::string::npos; from = lf + 1)
      lines.push_back(out.substr(from, lf - from));
    return lines;
  }

  // Finish: ends the input (the node stops and exits) and returns the exit
  // status, killing the node when it does not exit within timeoutMs.
  int Finish(int timeoutMs) {
    m_child.CloseStdin();
    int status = m_child.WaitExit(std::chrono::milliseconds(timeoutMs));
    if (status < 0 && m_child.Started()) {
      m_child.Signal(SIGKILL);
      m_child.WaitExit(std::chrono::seconds(10));
    }
    return status;
  }

 private:
  zarn_test::ChildProcess m_child;
};

// Deletes the namespaces left by runs of this test that were killed before
// they could clean up (their process is gone).
void DeleteStaleNamespaces() {
  FILE* list = popen("ip netns list 2>/dev/null", "r");
  if (!list) return;
  char line[256];
  std::vector<std::string> stale;
  while (std::fgets(line, sizeof line, list)) {
    int pid = 0;
    char rest[200];
    if (std::sscanf(line, "zw%dr%199s", &pid, rest) != 2 || pid <= 0) continue;
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    stale.push_back(std::string("zw") + std::to_string(pid) + "r" + rest);
  }
  pclose(list);
  for (const auto& n : stale) RunQuietly("ip netns del " + n);
}

class WatcherAcrossHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    if (RunQuietly("ip netns list") != 0)
      GTEST_SKIP() << "the ip tool cannot manage network namespaces";
    DeleteStaleNamespaces();
    static int run = 0;
    int pid = static_cast<int>(getpid());
    m_network.reset(new TestNetwork("zw" + std::to_string(pid) + "r" + std::to_string(run++),
                                    pid % 250 + 1, 3));
  }

  // Starts the three nodes on domain, one after the other (each once the
  // one before has announced itself), and checks that each hears the two
  // others' ready messages from their addresses in the subnet. One after
  // the other because two buses that hear each other at the same instant
  // open two crossing connections; both sides keep the same one, but the
  // kept connection sends its ready message again, and this test counts
  // each ready message exactly once.
  // samePort: the nodes must have been given one TCP port.
  void ExpectMesh(const std::string& domain, bool samePort = false) {
    const char* names[] = {"Node0", "Node1", "Node2"};
    std::vector<std::unique_ptr<NodeProcess>> nodes;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    Clock::time_point lastStarted;
    for (int i = 0; i < 3; ++i) {
      std::string peers;
      for (int j = 0; j < 3; ++j)
        if (j != i) peers += std::string(peers.empty() ? "" : ",") + names[j];
      nodes.emplace_back(new NodeProcess(m_network->Node(i), names[i], domain, peers));
      ASSERT_TRUE(nodes[i]->WaitForLine("PORT ", deadline)) << names[i] << " did not start";
      lastStarted = Clock::now();
    }
    if (samePort) {
      auto port = [](NodeProcess& n) {
        for (const auto& l : n.Lines())
          if (l.compare(0, 5, "PORT ") == 0) return l;
        return std::string();
      };
      for (int i = 1; i < 3; ++i)
        ASSERT_EQ(port(*nodes[i]), port(*nodes[0])) << "the namespaces did not give one port";
    }
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(nodes[i]->WaitForLine("MESH", deadline)) << names[i] << " did not hear all";
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastStarted);
    std::printf("three buses in three namespaces meshed on %s %lld ms after the last started\n",
                domain.c_str(), static_cast<long long>(took.count()));
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        if (i == j) continue;
        std::string line = std::string("READY ") + names[j] + " " + m_network->Address(j);
        int seen = 0;
        for (const auto& l : nodes[i]->Lines()) seen += l == line;
        EXPECT_EQ(seen, 1) << names[i] << " should hear '" << line << "' once";
      }
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(nodes[i]->Finish(10000), 0) << names[i];
  }

  std::unique_ptr<TestNetwork> m_network;
};

TEST_F(WatcherAcrossHosts, BusesFindEachOtherThroughTheSubnetBroadcast) {
  std::string failed;
  ASSERT_TRUE(m_network->Build(false, failed)) << "could not build the test network: " << failed;
  ExpectMesh(m_network->Broadcast() + ":" + std::to_string(20000 + getpid() % 10000));
}

TEST_F(WatcherAcrossHosts, BusesFindEachOtherThroughAMulticastGroup) {
  std::string failed;
  ASSERT_TRUE(m_network->Build(true, failed)) << "could not build the test network: " << failed;
  ExpectMesh("239.199." + std::to_string(getpid() % 250) +
             ".1:" + std::to_string(20000 + getpid() % 10000));
}

// Three hosts whose buses all got the same TCP port: each announcement
// carries the hearer's own port, but comes from another host, so it is
// not taken for the hearer's own.
TEST_F(WatcherAcrossHosts, BusesWithTheSamePortOnDifferentHostsConnect) {
  std::string failed;
  ASSERT_TRUE(m_network->Build(false, failed, true))
      << "could not build the test network: " << failed;
  ExpectMesh(m_network->Broadcast() + ":" + std::to_string(20000 + getpid() % 10000), true);
}

}  // namespace
