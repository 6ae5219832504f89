// One member of a benchmark mesh, run as a process of its own by
// mesh_bench. Two kinds:
//   mesh_node zarn NAME DOMAIN PEERS   a Zarn bus named NAME on DOMAIN that
//                                      expects PEERS other buses
//   mesh_node zmq INDEX ENDPOINTS      libzmq: binds a ROUTER on the
//                                      INDEX-th of the comma-separated
//                                      tcp endpoints and, once started,
//                                      sends a hello to every other one
//                                      through a DEALER of its own
// It loads, writes "READY <pid>" and then obeys lines on standard input,
// answering each on standard output (times are CLOCK_MONOTONIC in ns, the
// same clock for every process of the host):
//   go     joins (Zarn: makes and starts the bus; libzmq: binds, connects
//          and sends the hellos); "START <t> <listening port>" once done, t
//          being when it began; later "MESH <t>" once every expected peer
//          is there (Zarn: reported connected and not disconnected;
//          libzmq: its hello received)
//   peers  "PEERS <count> <name,name,...> <lost> <doubled>": the peers
//          there now, the disconnections seen after the mesh formed, and
//          the connections reported while one to the same peer was up
//   idle   "IDLE <threads> <rss kB> <cpu us>": threads and resident size
//          from /proc/self/status, CPU time spent over one idle second
//   quit   leaves (Zarn: stop and delete the bus), "STOPPED <us>", exits 0
// The end of input counts as quit; a node exits 2 by itself after 600 s so
// that none outlives a broken benchmark.
#include <unistd.h>
#include <zmq.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bus/Zarn"
#include "support/command_input.h"

namespace {

long long Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

long long CpuMicros() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

// StatusField: a number from /proc/self/status ("Threads:", "VmRSS:").
long StatusField(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  size_t len = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, len) == 0) value = std::atol(line + len);
  std::fclose(f);
  return value;
}

std::mutex g_out;  // one line at a time on standard output

void Say(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_out);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Peers: who is there, by name, and when the mesh first formed.
class Peers {
 public:
  explicit Peers(size_t expected) : m_expected(expected) {}
  void Up(const std::string& name) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (++m_live[name] > 1) ++m_doubled;
    if (!m_meshed && Count() == m_expected) {
      m_meshed = true;
      Say("MESH " + std::to_string(Now()));
    }
  }
  void Down(const std::string& name) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (--m_live[name] <= 0) m_live.erase(name);
    if (m_meshed) ++m_lostAfterMesh;
  }
  std::string Report() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::string names;
    for (const auto& p : m_live) names += (names.empty() ? "" : ",") + p.first;
    return "PEERS " + std::to_string(Count()) + " " + (names.empty() ? "-" : names) + " " +
           std::to_string(m_lostAfterMesh) + " " + std::to_string(m_doubled);
  }

 private:
  size_t Count() const { return m_live.size(); }
  std::mutex m_lock;                  // guards the four below
  std::map<std::string, int> m_live;  // name -> connections reported up and not down
  bool m_meshed = false;
  int m_lostAfterMesh = 0;
  int m_doubled = 0;  // connections reported while one to the same name was up
  size_t m_expected;
};

class PeerWatch : public ZarnApplicationCallback {
 public:
  explicit PeerWatch(Peers& peers) : m_peers(peers) {}
  void OnApplicationConnected(ZarnApplication* peer) override { m_peers.Up(peer->GetName()); }
  void OnApplicationDisconnected(ZarnApplication* peer) override { m_peers.Down(peer->GetName()); }

 private:
  Peers& m_peers;
};

class Ignore : public ZarnMessageCallback {
 public:
  void OnMessage(ZarnApplication*, int, const char**) override {}
};

// Members: what the command loop needs of either kind of node.
class Member {
 public:
  virtual ~Member() {}
  // Go: joins the mesh; false when it cannot (nothing to listen on).
  virtual bool Go() = 0;
  virtual unsigned Port() = 0;
  virtual void Leave() = 0;
};

class ZarnMember : public Member {
 public:
  ZarnMember(const std::string& name, const std::string& domain, Peers& peers)
      : m_name(name), m_domain(domain), m_watch(peers) {}
  // Go: the bus is made here, so that joining counts its server too.
  bool Go() override {
    m_bus = new Zarn(m_name.c_str(), "", &m_watch, false);
    m_bus->BindMsg("^mesh (.*)", &m_ignore);
    m_bus->start(m_domain.c_str());
    return m_bus->GetApplicationPort() != 0;
  }
  unsigned Port() override { return m_bus ? m_bus->GetApplicationPort() : 0; }
  void Leave() override {
    if (!m_bus) return;
    m_bus->stop();
    delete m_bus;
    m_bus = nullptr;
  }

 private:
  std::string m_name;
  std::string m_domain;
  PeerWatch m_watch;
  Ignore m_ignore;
  Zarn* m_bus = nullptr;
};

class ZmqMember : public Member {
 public:
  ZmqMember(int index, const std::vector<std::string>& endpoints, Peers& peers)
      : m_index(index), m_endpoints(endpoints), m_peers(peers) {
    m_context = zmq_ctx_new();
    zmq_ctx_set(m_context, ZMQ_MAX_SOCKETS, static_cast<int>(endpoints.size()) + 16);
    m_router = zmq_socket(m_context, ZMQ_ROUTER);
    int zero = 0;
    zmq_setsockopt(m_router, ZMQ_LINGER, &zero, sizeof zero);
  }
  // Go: binds here, so that an earlier member's connect to this one may
  // find nothing listening and be retried at libzmq's reconnect interval.
  bool Go() override {
    std::string own = m_endpoints[m_index];
    m_port = static_cast<unsigned>(std::atoi(own.substr(own.rfind(':') + 1).c_str()));
    if (zmq_bind(m_router, ("tcp://0.0.0.0:" + std::to_string(m_port)).c_str()) != 0) return false;
    m_receiver = std::thread([this] { Receive(); });
    const std::string hello = "hello " + std::to_string(m_index);
    int zero = 0;
    for (size_t i = 0; i < m_endpoints.size(); ++i) {
      if (static_cast<int>(i) == m_index) continue;
      void* dealer = zmq_socket(m_context, ZMQ_DEALER);
      zmq_setsockopt(dealer, ZMQ_LINGER, &zero, sizeof zero);
      zmq_connect(dealer, ("tcp://" + m_endpoints[i]).c_str());
      // Queued on the new pipe and sent once the connection is up.
      zmq_send(dealer, hello.data(), hello.size(), ZMQ_DONTWAIT);
      m_dealers.push_back(dealer);
    }
    return true;
  }
  unsigned Port() override { return m_port; }
  void Leave() override {
    // Ends the receiver's blocking receive with ETERM.
    zmq_ctx_shutdown(m_context);
    if (m_receiver.joinable()) m_receiver.join();
    for (void* d : m_dealers) zmq_close(d);
    zmq_close(m_router);
    zmq_ctx_term(m_context);
  }

 private:
  void Receive() {
    for (;;) {
      zmq_msg_t part;
      zmq_msg_init(&part);
      if (zmq_msg_recv(&part, m_router, 0) < 0) {
        zmq_msg_close(&part);
        return;
      }
      std::string text(static_cast<char*>(zmq_msg_data(&part)), zmq_msg_size(&part));
      bool more = zmq_msg_more(&part);
      zmq_msg_close(&part);
      if (!more && text.compare(0, 6, "hello ") == 0) m_peers.Up(text.substr(6));
    }
  }

  int m_index;
  std::vector<std::string> m_endpoints;
  Peers& m_peers;
  void* m_context;
  void* m_router;
  unsigned m_port = 0;
  std::vector<void*> m_dealers;  // command thread only
  std::thread m_receiver;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && !(argc == 4 && std::strcmp(argv[1], "zmq") == 0)) {
    std::fprintf(stderr,
                 "usage: %s zarn NAME DOMAIN PEERS\n"
                 "       %s zmq INDEX HOST:PORT,HOST:PORT,...\n",
                 argv[0], argv[0]);
    return 1;
  }
  Member* member = nullptr;
  Peers* peers = nullptr;
  if (std::strcmp(argv[1], "zarn") == 0) {
    peers = new Peers(static_cast<size_t>(std::atoi(argv[4])));
    member = new ZarnMember(argv[2], argv[3], *peers);
  } else {
    std::vector<std::string> endpoints;
    std::stringstream list(argv[3]);
    for (std::string e; std::getline(list, e, ',');) endpoints.push_back(e);
    int index = std::atoi(argv[2]);
    if (index < 0 || index >= static_cast<int>(endpoints.size())) return 1;
    peers = new Peers(endpoints.size() - 1);
    member = new ZmqMember(index, endpoints, *peers);
  }
  Say("READY " + std::to_string(getpid()));

  zarn_test::CommandInput input;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
  int status = 2;
  for (bool running = true; running;) {
    std::string command;
    const zarn_test::CommandInput::Result next = input.Next(deadline, command);
    if (next == zarn_test::CommandInput::kTimedOut) break;
    if (next == zarn_test::CommandInput::kEnded) {
      status = 0;
      break;
    }
    if (command == "go") {
      // Said once started, so that the next node starts after this one.
      long long t = Now();
      if (member->Go())
        Say("START " + std::to_string(t) + " " + std::to_string(member->Port()));
      else
        Say("ERROR cannot listen");
    } else if (command == "peers") {
      Say(peers->Report());
    } else if (command == "idle") {
      long long cpu = CpuMicros();
      std::this_thread::sleep_for(std::chrono::seconds(1));  // the idle second measured
      cpu = CpuMicros() - cpu;
      Say("IDLE " + std::to_string(StatusField("Threads:")) + " " +
          std::to_string(StatusField("VmRSS:")) + " " + std::to_string(cpu));
    } else if (command == "quit") {
      status = 0;
      running = false;
    }
  }
  auto t = std::chrono::steady_clock::now();
  member->Leave();
  long long us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t)
          .count();
  Say("STOPPED " + std::to_string(us));
  delete member;
  std::_Exit(status);  // the input thread may still be in read()
}
