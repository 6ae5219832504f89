// interop_peer: one bus of the interoperation test, built from this one
// source for Linux and for Windows. It joins DOMAIN as "Interop", binds
// ^interop (.*) from (.*)$, waits until PEERS peers have connected,
// publishes "interop hello from Interop" and waits for one such message
// from another bus. Prints, one per line:
//   connected <n>          once PEERS peers are connected
//   sent <count>           the number of Msg lines the publication sent
//   got <arg0>|<arg1>      the message received
// Exit 0 once a message came; 1 on time-out, 2 on a bad command line.
//
//   interop_peer DOMAIN PEERS TIMEOUT_SECONDS
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "bus/Zarn"

namespace {

class Peer : public ZarnApplicationCallback, public ZarnMessageCallback {
 public:
  void OnApplicationConnected(ZarnApplication*) override {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_connected;
    m_changed.notify_all();
  }
  void OnApplicationDisconnected(ZarnApplication*) override {}
  void OnMessage(ZarnApplication*, int argc, const char** argv) override {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_got.empty()) return;
    m_got = std::to_string(argc) + ":";
    for (int i = 0; i < argc; ++i) m_got += std::string(i ? "|" : "") + argv[i];
    m_changed.notify_all();
  }
  bool WaitConnected(int peers, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_until(hold, deadline, [&] { return m_connected >= peers; });
  }
  bool WaitMessage(std::chrono::steady_clock::time_point deadline, std::string* got) {
    std::unique_lock<std::mutex> hold(m_lock);
    bool ok = m_changed.wait_until(hold, deadline, [&] { return !m_got.empty(); });
    *got = m_got;
    return ok;
  }

 private:
  std::mutex m_lock;  // guards m_connected and m_got
  std::condition_variable m_changed;
  int m_connected = 0;
  std::string m_got;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: interop_peer DOMAIN PEERS TIMEOUT_SECONDS\n");
    return 2;
  }
  const int peers = std::atoi(argv[2]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  Peer peer;
  int status = 1;
  {
    Zarn bus("Interop", "Interop READY", &peer, false);
    bus.BindMsg("^interop (.*) from (.*)$", &peer);
    bus.start(argv[1]);
    if (peer.WaitConnected(peers, deadline)) {
      std::printf("connected %d\n", peers);
      std::printf("sent %d\n", bus.SendMsg("interop hello from Interop"));
      std::string got;
      if (peer.WaitMessage(deadline, &got)) {
        std::printf("got %s\n", got.c_str());
        status = 0;
      }
    }
    if (status != 0) std::printf("timed out\n");
  }
  return status;
}
