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
#include "support/test_network.h"
#include "support/trace_capture.h"

#ifndef WATCHER_NODE
#error "WATCHER_NODE must name the node program"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using zarn_test::RunQuietly;
using zarn_test::TestNetwork;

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
  std::vector<std::string> Lines() { return m_child.StdoutLines(); }

  // Finish: ends the input (the node stops and exits) and returns the exit
  // status, killing the node when it does not exit within timeoutMs.
  int Finish(int timeoutMs) {
    m_child.CloseStdin();
    int status = m_child.WaitExit(std::chrono::milliseconds(timeoutMs));
    if (status < 0 && m_child.Started()) {
      m_child.Kill();
      m_child.WaitExit(std::chrono::seconds(10));
    }
    return status;
  }

 private:
  zarn_test::ChildProcess m_child;
};

class WatcherAcrossHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    if (RunQuietly("ip netns list") != 0)
      GTEST_SKIP() << "the ip tool cannot manage network namespaces";
    zarn_test::DeleteStaleNamespaces("zw");
    static int run = 0;
    int pid = static_cast<int>(getpid());
    m_network.reset(new TestNetwork("zw" + std::to_string(pid) + "r" + std::to_string(run++),
                                    "10.199", pid % 250 + 1, 3));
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
