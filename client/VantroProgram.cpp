#include "client/VantroProgram.h"

#include <memory>

#include "client/KeyHandler.h"
#include "client/VantroClient.h"
#include "platform/trace.h"

namespace vantro {

namespace {
// How long the exit waits for a key message under way once cancelled.
const unsigned kHandlerExitWaitMs = 1000;
}  // namespace

int RunVantro(const VantroOptions& options, VantroPlatform& platform) {
  for (const std::string& complaint : options.complaints) platform.ShowComplaint(complaint.c_str());
  if (options.help) {
    platform.ShowHelp(kHelpTitle, kHelpText);
    return 0;
  }
  if (options.version) {
    platform.ShowHelp(kHelpTitle, kVersionText);
    return 0;
  }
  // The handler outlives the client, whose bus calls it; both are let go
  // rather than destroyed should a bus thread still be inside the handler
  // once the bus is gone (a desktop call that does not return).
  std::unique_ptr<KeyHandler> handler(new KeyHandler(platform.GetDesktop()));
  std::unique_ptr<VantroClient> owned(new VantroClient(options.busAddress, *handler));
  VantroClient& client = *owned;
  struct Release {
    std::unique_ptr<KeyHandler>& handler;
    std::unique_ptr<VantroClient>& client;
    ~Release() {
      client->Shutdown();
      if (handler->WaitIdle(kHandlerExitWaitMs)) return;
      ZarnTrace("Vantro: key handler still in use at exit, left as it is\n");
      client.release();
      handler.release();
    }
  } release{handler, owned};
  client.Bind(options.classPrefix);

  if (!platform.InitializeThread()) return -1;
  MainWindow& window = platform.GetMainWindow();
  if (!window.Create([&client] { client.Shutdown(); })) {
    platform.UninitializeThread();
    return -1;
  }
  window.RunLoop();
  window.Destroy();
  platform.UninitializeThread();
  return 0;
}

}  // namespace vantro
