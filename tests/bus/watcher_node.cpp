// One bus as its own program, for discovery tests that put buses on other
// hosts (network namespaces). Usage:
//   watcher_node NAME DOMAIN PEER[,PEER...]
// It joins DOMAIN as NAME with the ready message "NAME ready", binds every
// ready message, and writes to standard output, one line each:
//   PORT <tcp port>              once started
//   READY <peer> <peer address>  for each ready message heard
//   MESH                         once every PEER's ready message was heard
// It stops, releases the bus and exits 0 when standard input ends (or the
// line "quit" comes); it exits 2 by itself after 30 s so that no node
// outlives a broken test.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "bus/Zarn.h"
#include "bus/ZarnApplication.h"

namespace {

class ReadyWatch : public ZarnMessageCallback {
 public:
  explicit ReadyWatch(std::set<std::string> expected) : m_expected(std::move(expected)) {}
  void OnMessage(ZarnApplication* peer, int argc, const char** argv) override {
    std::string host;
    unsigned port = 0;
    peer->GetPeerName(host, port);
    std::lock_guard<std::mutex> hold(m_lock);
    std::printf("READY %s %s\n", argc > 0 ? argv[0] : "", host.c_str());
    if (argc > 0) m_expected.erase(argv[0]);
    if (m_expected.empty() && !m_meshed) {
      m_meshed = true;
      std::printf("MESH\n");
    }
    std::fflush(stdout);
  }

 private:
  std::mutex m_lock;  // guards m_expected, m_meshed and the output
  std::set<std::string> m_expected;
  bool m_meshed = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s NAME DOMAIN PEER[,PEER...]\n", argv[0]);
    return 1;
  }
  std::string name = argv[1];
  std::set<std::string> peers;
  std::stringstream list(argv[3]);
  for (std::string p; std::getline(list, p, ',');)
    if (!p.empty()) peers.insert(p);

  ReadyWatch watch(peers);
  Zarn* bus = new Zarn(name.c_str(), (name + " ready").c_str(), nullptr, false);
  bus->BindMsg("^(.*) ready$", &watch);
  bus->start(argv[2]);
  std::printf("PORT %u\n", bus->GetApplicationPort());
  std::fflush(stdout);

  int status = 2;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string input;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) != 1) continue;
    char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n <= 0) {
      status = 0;
      break;
    }
    input.push_back(c);
    if (input.size() >= 5 && input.compare(input.size() - 5, 5, "quit\n") == 0) {
      status = 0;
      break;
    }
  }
  bus->stop();
  delete bus;
  return status;
}
