#include <cstdio>
#include <cstring>
#include <zarn/Zarn>

struct Printer : ZarnMessageCallback {
  void OnMessage(ZarnApplication* peer, int argc, const char** argv) override {
    // On the thread that made the bus, inside its message loop.
    std::printf("%s: %s\n", peer->GetName(), argc > 0 ? argv[0] : "");
    if (argc > 0 && std::strcmp(argv[0], "quit") == 0) ZarnPostQuitMessage(0);
  }
};

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Printer printer;
  Zarn bus("SyncMonitor", "", nullptr, true);  // true: synchronous
  bus.BindMsg("^status (.*)", &printer);
  bus.start(argc > 1 ? argv[1] : nullptr);
  ZarnMSG msg;
  while (ZarnGetMessageA(&msg, nullptr, 0, 0) > 0)  // callbacks run in here
    ZarnDispatchMessageA(&msg);
  bus.stop();
}
