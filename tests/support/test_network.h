// Test helper: a private network of namespaces on one bridge, for tests
// that put buses on hosts of their own. Needs root; Linux only.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zarn_test {

// RunQuietly: runs a shell command, its output discarded; its exit status.
inline int RunQuietly(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// TestNetwork: namespaces <prefix>n0..n<nodes-1>, each with eth0 at
// <net>.<s>.(i+1)/24 (net: the first two numbers, e.g. "10.199")
// wired to a bridge in the hub namespace <prefix>h; nothing is made in the
// caller's own namespace, and everything goes with the namespaces.
class TestNetwork {
 public:
  TestNetwork(const std::string& prefix, const std::string& net, int subnet, int nodes)
      : m_prefix(prefix), m_net(net), m_subnet(subnet), m_nodes(nodes) {}
  ~TestNetwork() {
    for (int i = 0; i < m_nodes; ++i) RunQuietly("ip netns del " + Node(i));
    RunQuietly("ip netns del " + Hub());
  }
  TestNetwork(const TestNetwork&) = delete;
  TestNetwork& operator=(const TestNetwork&) = delete;

  std::string Hub() const { return m_prefix + "h"; }
  std::string Node(int i) const { return m_prefix + "n" + std::to_string(i); }
  std::string Address(int i) const {
    return m_net + "." + std::to_string(m_subnet) + "." + std::to_string(i + 1);
  }
  std::string Broadcast() const { return m_net + "." + std::to_string(m_subnet) + ".255"; }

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
  std::string m_net;
  int m_subnet;
  int m_nodes;
};

// DeleteStaleNamespaces: deletes the namespaces <tag><pid>r... left by runs
// of a test that were killed before they could clean up (their process
// <pid> is gone).
inline void DeleteStaleNamespaces(const std::string& tag) {
  FILE* list = popen("ip netns list 2>/dev/null", "r");
  if (!list) return;
  char line[256];
  std::vector<std::string> stale;
  while (std::fgets(line, sizeof line, list)) {
    int pid = 0;
    char rest[200];
    if (tag.compare(0, tag.size(), line, tag.size()) != 0) continue;
    if (std::sscanf(line + tag.size(), "%dr%199s", &pid, rest) != 2 || pid <= 0) continue;
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    stale.push_back(tag + std::to_string(pid) + "r" + rest);
  }
  pclose(list);
  for (const auto& n : stale) RunQuietly("ip netns del " + n);
}

}  // namespace zarn_test
