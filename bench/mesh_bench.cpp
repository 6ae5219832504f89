// Mesh formation: N buses, each a process of its own (mesh_node), started
// one after the other (each once the one before has started) on one bus
// domain of the benchmark's own; the figure is the time from the last
// start until every bus has the N-1 others as connected peers. Beside it,
// in the same run, the anchor: N libzmq processes started the same way,
// each binding a ROUTER on a known port and sending a hello to every
// other one through a DEALER of its own, formed when every process has
// the N-1 hellos. Processes are loaded before the first start; starting
// is making the bus (libzmq: binding) and joining. Then each process's
// threads, resident size and CPU time over one idle second (all processes
// idle at the same time), and the time each took to leave. Starting one
// after the other means that no two buses hear each other both ways, so
// each pair has one connection.
//
// Usage: mesh_bench [--netns] [--runs R] [--timeout S] [--force] [N...]
//   N...       mesh sizes, default 10 50 100 250
//   --netns    (root) the buses and the anchor spread over 10 network
//              namespaces on one bridge, the domain being the subnet's
//              broadcast address; also prints the accept-queue overflows
//              counted in those namespaces during the run
//   --runs R   runs per size, Zarn and libzmq alternating (default 1);
//              figures are medians over runs
//   --timeout S  how long a mesh may take to form (default 30 s); when it
//              does not, the missing pairs are printed
//   --force    run a size even when its threads would come near the
//              system's limit of process ids (kernel.pid_max), which every
//              process of the host shares
// Exits 2 when a Zarn mesh did not form or left a pair missing.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/sockets.h"
#include "support/trace_capture.h"

#ifndef MESH_NODE
#error "MESH_NODE must name the node program"
#endif

namespace {

using Clock = std::chrono::steady_clock;
const int kNamespaces = 10;

int RunQuietly(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  pclose(p);
  return out;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
double Max(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// TcpExtCounters: the TcpExt counters of /proc/net/netstat of the network
// namespace ns ("" for the benchmark's own).
std::map<std::string, long long> TcpExtCounters(const std::string& ns) {
  std::string text = Capture(ns.empty() ? "cat /proc/net/netstat"
                                        : "ip netns exec " + ns + " cat /proc/net/netstat");
  std::map<std::string, long long> counters;
  std::stringstream lines(text);
  std::string names, values;
  while (std::getline(lines, names) && std::getline(lines, values)) {
    if (names.compare(0, 7, "TcpExt:") != 0) continue;
    std::stringstream n(names.substr(7)), v(values.substr(7));
    std::string name;
    long long value;
    while (n >> name && v >> value) counters[name] = value;
  }
  return counters;
}

// Network: namespaces <prefix>n0..n9, each with eth0 at 10.198.<s>.(i+1)/24
// on a bridge in the hub namespace <prefix>h; everything goes with the
// namespaces. The ephemeral port ranges are left as they are.
class Network {
 public:
  explicit Network(const std::string& prefix, int subnet) : m_prefix(prefix), m_subnet(subnet) {}
  ~Network() {
    for (int i = 0; i < kNamespaces; ++i) RunQuietly("ip netns del " + Node(i));
    RunQuietly("ip netns del " + Hub());
  }
  std::string Hub() const { return m_prefix + "h"; }
  std::string Node(int i) const { return m_prefix + "n" + std::to_string(i); }
  std::string Address(int i) const {
    return "10.198." + std::to_string(m_subnet) + "." + std::to_string(i + 1);
  }
  std::string Broadcast() const { return "10.198." + std::to_string(m_subnet) + ".255"; }
  bool Build(std::string& failed) {
    std::vector<std::string> steps = {
        "ip netns add " + Hub(),
        "ip -n " + Hub() + " link add br0 type bridge mcast_snooping 0",
        "ip -n " + Hub() + " link set br0 up",
    };
    for (int i = 0; i < kNamespaces; ++i) {
      std::string n = Node(i), p = "p" + std::to_string(i);
      steps.insert(
          steps.end(),
          {"ip netns add " + n,
           "ip -n " + Hub() + " link add " + p + " type veth peer name eth0 netns " + n,
           "ip -n " + Hub() + " link set " + p + " master br0 up",
           "ip -n " + n + " addr add " + Address(i) + "/24 broadcast " + Broadcast() + " dev eth0",
           "ip -n " + n + " link set lo up", "ip -n " + n + " link set eth0 up"});
    }
    for (const auto& s : steps) {
      if (RunQuietly(s) != 0) {
        failed = s;
        return false;
      }
    }
    return true;
  }
  // Overflows: ListenOverflows summed over the node namespaces.
  long long Overflows() const {
    long long sum = 0;
    for (int i = 0; i < kNamespaces; ++i) sum += TcpExtCounters(Node(i))["ListenOverflows"];
    return sum;
  }

 private:
  std::string m_prefix;
  int m_subnet;
};

// Deletes namespaces left by benchmark runs that were killed (their
// process is gone).
void DeleteStaleNamespaces() {
  std::stringstream list(Capture("ip netns list 2>/dev/null"));
  std::string line;
  while (std::getline(list, line)) {
    int pid = 0;
    char rest[200];
    if (std::sscanf(line.c_str(), "zmb%d%199s", &pid, rest) != 2 || pid <= 0) continue;
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    RunQuietly("ip netns del " + line.substr(0, line.find(' ')));
  }
}

// Node: one mesh_node process and the lines it wrote.
class Node {
 public:
  Node(const std::string& ns, const std::vector<std::string>& args)
      : m_child(ns.empty() ? MESH_NODE : "ip", Args(ns, args)) {}
  ~Node() { Quit(); }
  void Send(const std::string& command) { m_child.Write(command + "\n"); }
  // Wait: true once a line beginning with word has come.
  bool Wait(const std::string& word, Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    return m_child.WaitStdout(word + " ", left) && Line(word, nullptr);
  }
  // WaitEither: true once a line beginning with either word has come.
  bool WaitEither(const std::string& one, const std::string& other, Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return zarn_test::WaitUntil([&] { return Line(one, nullptr) || Line(other, nullptr); },
                                std::max(left, std::chrono::milliseconds(0)));
  }
  // Line: the rest of the last line beginning with word.
  bool Line(const std::string& word, std::string* rest) {
    std::string out = "\n" + m_child.Stdout();
    size_t at = out.rfind("\n" + word + " ");
    if (at == std::string::npos) return false;
    size_t from = at + word.size() + 2, lf = out.find('\n', from);
    if (lf == std::string::npos) return false;
    if (rest) *rest = out.substr(from, lf - from);
    return true;
  }
  long long Number(const std::string& word) {
    std::string rest;
    return Line(word, &rest) ? std::atoll(rest.c_str()) : -1;
  }
  // Quit: asks the node to leave and waits for it, killing it after 20 s.
  void Quit() {
    if (m_quit) return;
    m_quit = true;
    Send("quit");
    m_child.CloseStdin();
    if (m_child.WaitExit(std::chrono::seconds(20)) < 0) {
      m_child.Signal(SIGKILL);
      m_child.WaitExit(std::chrono::seconds(10));
    }
  }
  std::string Stderr() { return m_child.Stderr(); }

 private:
  static std::vector<std::string> Args(const std::string& ns, const std::vector<std::string>& a) {
    if (ns.empty()) return a;
    std::vector<std::string> full = {"netns", "exec", ns, MESH_NODE};
    full.insert(full.end(), a.begin(), a.end());
    return full;
  }
  zarn_test::ChildProcess m_child;
  bool m_quit = false;
};

struct Result {
  bool formed = false;
  double formedMs = 0;
  std::vector<double> threads, rssMb, cpuMs, stopMs;
  long long overflows = 0;
  std::vector<std::string> missing;  // pairs that never connected, as text
  int lostAfterMesh = 0;
  int doubled = 0;  // connections reported while one to the same peer was up
};

struct Options {
  bool netns = false;
  int runs = 1;
  int timeoutS = 30;
  bool force = false;
  std::vector<int> sizes;
};

// RunMesh: starts the nodes (one after the other, each once the one before
// has said START), waits for the mesh, measures the idle second, stops them.
Result RunMesh(bool zarn, int n, const Options& opt, const Network* net) {
  Result r;
  std::vector<std::string> ns(n), endpoints(n);
  for (int i = 0; i < n; ++i) ns[i] = net ? net->Node(i % kNamespaces) : "";
  std::string domain = (net ? net->Broadcast() : std::string("127.255.255.255")) + ":" +
                       std::to_string(zarn_test::FreeUdpPort());
  std::string list;
  if (!zarn) {
    // Known ports for the anchor, below the ephemeral range so that no
    // outgoing connection of an earlier process takes one; held open
    // together so that all differ.
    int low = 32768, high = 60999;
    std::sscanf(Capture("cat /proc/sys/net/ipv4/ip_local_port_range").c_str(), "%d %d", &low,
                &high);
    std::vector<int> held;
    for (int port = low - 1; port > 1024 && static_cast<int>(held.size()) < n; --port) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = zarn_test::Address("0.0.0.0", static_cast<unsigned>(port));
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        continue;
      }
      int i = static_cast<int>(held.size());
      held.push_back(fd);
      endpoints[i] = (net ? net->Address(i % kNamespaces) : std::string("127.0.0.1")) + ":" +
                     std::to_string(port);
      list += (i ? "," : "") + endpoints[i];
    }
    for (int fd : held) close(fd);
  }
  long long overflowsBefore = net ? net->Overflows() : TcpExtCounters("")["ListenOverflows"];

  std::vector<std::unique_ptr<Node>> nodes;
  for (int i = 0; i < n; ++i) {
    std::vector<std::string> args;
    if (zarn)
      args = {"zarn", "m" + std::to_string(i), domain, std::to_string(n - 1)};
    else
      args = {"zmq", std::to_string(i), list};
    nodes.emplace_back(new Node(ns[i], args));
  }
  auto deadline = Clock::now() + std::chrono::seconds(60);
  for (int i = 0; i < n; ++i) {
    if (!nodes[i]->Wait("READY", deadline)) {
      std::fprintf(stderr, "node %d did not set itself up: %s\n", i, nodes[i]->Stderr().c_str());
      return r;
    }
  }
  std::map<std::string, std::string> portOf;  // Zarn bus name -> "address:port"
  long long lastStart = 0;
  for (int i = 0; i < n; ++i) {
    nodes[i]->Send("go");
    std::string rest;
    std::string error;
    if (!nodes[i]->WaitEither("START", "ERROR", deadline) || nodes[i]->Line("ERROR", &error) ||
        !nodes[i]->Line("START", &rest)) {
      std::fprintf(stderr, "node %d did not start: %s %s\n", i, error.c_str(),
                   nodes[i]->Stderr().c_str());
      return r;
    }
    long long t = 0;
    unsigned port = 0;
    std::sscanf(rest.c_str(), "%lld %u", &t, &port);
    lastStart = std::max(lastStart, t);
    portOf["m" + std::to_string(i)] =
        (net ? net->Address(i % kNamespaces) : std::string("127.0.0.1")) + ":" +
        std::to_string(port);
  }
  auto meshDeadline = Clock::now() + std::chrono::seconds(opt.timeoutS);
  long long lastMesh = 0;
  r.formed = true;
  for (int i = 0; i < n; ++i) {
    if (!nodes[i]->Wait("MESH", meshDeadline)) {
      r.formed = false;
      continue;
    }
    lastMesh = std::max(lastMesh, nodes[i]->Number("MESH"));
  }
  if (r.formed) r.formedMs = (lastMesh - lastStart) / 1e6;

  // Who has whom, now: a pair is missing when either side lacks the other.
  auto peerDeadline = Clock::now() + std::chrono::seconds(10);
  std::vector<std::set<std::string>> has(n);
  for (auto& node : nodes) node->Send("peers");
  for (int i = 0; i < n; ++i) {
    std::string rest;
    if (!nodes[i]->Wait("PEERS", peerDeadline) || !nodes[i]->Line("PEERS", &rest)) continue;
    std::stringstream fields(rest);
    std::string count, names;
    int lost = 0, doubled = 0;
    fields >> count >> names >> lost >> doubled;
    r.lostAfterMesh += lost;
    r.doubled += doubled;
    std::stringstream each(names);
    for (std::string p; std::getline(each, p, ',');) has[i].insert(p);
  }
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      std::string a = zarn ? "m" + std::to_string(i) : std::to_string(i);
      std::string b = zarn ? "m" + std::to_string(j) : std::to_string(j);
      if (has[i].count(b) && has[j].count(a)) continue;
      std::string pair = a + "-" + b;
      if (zarn) pair += " (" + portOf[a] + " / " + portOf[b] + ")";
      r.missing.push_back(pair);
    }
  }

  auto idleDeadline = Clock::now() + std::chrono::seconds(30);
  for (auto& node : nodes) node->Send("idle");
  for (int i = 0; i < n; ++i) {
    std::string rest;
    if (!nodes[i]->Wait("IDLE", idleDeadline) || !nodes[i]->Line("IDLE", &rest)) continue;
    long threads = 0, rss = 0;
    long long cpu = 0;
    std::sscanf(rest.c_str(), "%ld %ld %lld", &threads, &rss, &cpu);
    r.threads.push_back(threads);
    r.rssMb.push_back(rss / 1024.0);
    r.cpuMs.push_back(cpu / 1000.0);
  }
  long long overflowsAfter = net ? net->Overflows() : TcpExtCounters("")["ListenOverflows"];
  r.overflows = overflowsAfter - overflowsBefore;
  for (auto& node : nodes) node->Send("quit");
  for (int i = 0; i < n; ++i) {
    nodes[i]->Quit();
    long long us = nodes[i]->Number("STOPPED");
    if (us >= 0) r.stopMs.push_back(us / 1000.0);
  }
  return r;
}

// ThreadsInUse: every thread of the host now (the fourth field of
// /proc/loadavg counts them).
long ThreadsInUse() {
  std::string load = Capture("cat /proc/loadavg");
  size_t slash = load.find('/');
  return slash == std::string::npos ? 0 : std::atol(load.c_str() + slash + 1);
}

// FitsThePidSpace: whether n Zarn buses (a reader and a writer per
// connection, a few more per bus) keep a quarter of the host's process ids
// free for everything else.
bool FitsThePidSpace(int n, long* needed, long* limit) {
  *limit = std::atol(Capture("cat /proc/sys/kernel/pid_max").c_str());
  *needed = static_cast<long>(n) * (2L * (n - 1) + 8);
  return ThreadsInUse() + *needed <= *limit * 3 / 4;
}

void PrintResult(const char* what, int n, const std::vector<Result>& runs) {
  std::vector<double> formed, threads, rss, cpu, stop;
  int failed = 0, lost = 0, doubled = 0;
  long long overflows = 0;
  std::vector<std::string> missing;
  for (const auto& r : runs) {
    if (r.formed)
      formed.push_back(r.formedMs);
    else
      ++failed;
    threads.insert(threads.end(), r.threads.begin(), r.threads.end());
    rss.insert(rss.end(), r.rssMb.begin(), r.rssMb.end());
    cpu.insert(cpu.end(), r.cpuMs.begin(), r.cpuMs.end());
    stop.insert(stop.end(), r.stopMs.begin(), r.stopMs.end());
    overflows += r.overflows;
    lost += r.lostAfterMesh;
    doubled += r.doubled;
    missing.insert(missing.end(), r.missing.begin(), r.missing.end());
  }
  char median[32] = "never";
  if (!formed.empty()) std::snprintf(median, sizeof median, "%.1f ms", Median(formed));
  std::printf("  %-6s N=%-4d formed %s", what, n, median);
  if (formed.size() > 1)
    std::printf(" (runs: %.1f..%.1f)", *std::min_element(formed.begin(), formed.end()),
                Max(formed));
  if (failed) std::printf(", %d of %zu runs not formed", failed, runs.size());
  std::printf(
      "\n         threads/process median %.0f max %.0f; RSS MB median %.1f max %.1f;"
      " idle CPU ms/s median %.2f max %.2f; leave ms median %.1f max %.1f\n",
      Median(threads), Max(threads), Median(rss), Max(rss), Median(cpu), Max(cpu), Median(stop),
      Max(stop));
  std::printf(
      "         pairs missing %zu; disconnections after forming %d; second connections"
      " reported %d; listen overflows %lld (all runs)\n",
      missing.size(), lost, doubled, overflows);
  for (size_t i = 0; i < missing.size() && i < 20; ++i)
    std::printf("         missing %s\n", missing[i].c_str());
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);  // a node that died is seen by its missing lines
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--netns")
      opt.netns = true;
    else if (a == "--force")
      opt.force = true;
    else if (a == "--runs" && i + 1 < argc)
      opt.runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--timeout" && i + 1 < argc)
      opt.timeoutS = std::max(1, std::atoi(argv[++i]));
    else if (std::atoi(a.c_str()) >= 2)
      opt.sizes.push_back(std::atoi(a.c_str()));
    else {
      std::fprintf(stderr, "usage: %s [--netns] [--runs R] [--timeout S] [--force] [N...]\n",
                   argv[0]);
      return 1;
    }
  }
  if (opt.sizes.empty()) opt.sizes = {10, 50, 100, 250};

  std::unique_ptr<Network> net;
  if (opt.netns) {
    if (geteuid() != 0) {
      std::fprintf(stderr, "--netns needs root\n");
      return 1;
    }
    DeleteStaleNamespaces();
    int pid = static_cast<int>(getpid());
    net.reset(new Network("zmb" + std::to_string(pid) + "x", pid % 250 + 1));
    std::string failed;
    if (!net->Build(failed)) {
      std::fprintf(stderr, "could not build the network: %s\n", failed.c_str());
      return 1;
    }
  }
  std::printf(
      "mesh formation, %s, %d run(s) per size; time from the last start until every\n"
      "process has the N-1 others (libzmq: their hellos); listen overflows counted in\n"
      "%s\n",
      opt.netns ? "10 network namespaces on a bridge" : "loopback", opt.runs,
      opt.netns ? "the ten namespaces" : "this namespace, shared with all else running here");
  int status = 0;
  for (int n : opt.sizes) {
    long needed = 0, limit = 0;
    bool fits = FitsThePidSpace(n, &needed, &limit);
    std::vector<Result> zarn, zmq;
    for (int run = 0; run < opt.runs; ++run) {
      if (fits || opt.force) zarn.push_back(RunMesh(true, n, opt, net.get()));
      zmq.push_back(RunMesh(false, n, opt, net.get()));
    }
    std::printf("N=%d\n", n);
    if (zarn.empty())
      std::printf(
          "  zarn   N=%-4d not run: needs about %ld threads, kernel.pid_max is %ld "
          "(--force runs it)\n",
          n, needed, limit);
    else
      PrintResult("zarn", n, zarn);
    PrintResult("libzmq", n, zmq);
    std::vector<double> z, q;
    for (const auto& r : zarn)
      if (r.formed) z.push_back(r.formedMs);
    for (const auto& r : zmq)
      if (r.formed) q.push_back(r.formedMs);
    if (!z.empty() && !q.empty())
      std::printf("  ratio  zarn/libzmq formation %.2f\n", Median(z) / Median(q));
    for (const auto& r : zarn) status |= r.formed && r.missing.empty() ? 0 : 2;
    std::fflush(stdout);
  }
  return status;
}
