// An outside C++ program using Zarn's class interface: answers every
// "ping X" with "pong X", and ends once a peer it answered has left.
// Usage: cxx_consumer DOMAIN. Exit 0 then, 1 after 20 seconds.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <zarn/Zarn>

class Responder : public ZarnApplicationCallback, public ZarnMessageCallback {
 public:
  Zarn* bus = nullptr;
  std::mutex lock;  // guards answered and left
  std::condition_variable changed;
  bool answered = false;
  bool left = false;

  void OnApplicationConnected(ZarnApplication* peer) override {
    std::printf("%s connected\n", peer->GetName());
  }
  void OnApplicationDisconnected(ZarnApplication*) override {
    std::lock_guard<std::mutex> hold(lock);
    if (answered) left = true;
    changed.notify_all();
  }
  void OnMessage(ZarnApplication* peer, int argc, const char** argv) override {
    if (argc != 1) return;
    int n = bus->SendMsg("pong %s", argv[0]);
    std::printf("ping %s from %s, %d answer sent\n", argv[0], peer->GetName(), n);
    std::fflush(stdout);
    std::lock_guard<std::mutex> hold(lock);
    answered = answered || n > 0;
  }
};

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Responder responder;
  Zarn bus("CxxConsumer", "", &responder, false);
  responder.bus = &bus;
  bus.BindMsg("^ping (.*)", &responder);
  bus.start(argv[1]);
  // Started: its announcement is out, so a bus started from now on is
  // connected to once, by this one.
  std::printf("ready\n");
  std::fflush(stdout);
  std::unique_lock<std::mutex> hold(responder.lock);
  bool done =
      responder.changed.wait_for(hold, std::chrono::seconds(20), [&] { return responder.left; });
  hold.unlock();
  bus.stop();
  return done ? 0 : 1;
}
