#include "client/VantroProgram.h"

#include <memory>

#include "client/KeyHandler.h"
#include "client/VantroClient.h"
#include "client/VantroStatus.h"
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
  // The status too outlives the client and the handler that update it.
  std::unique_ptr<VantroStatus> status(new VantroStatus);
  std::unique_ptr<KeyHandler> handler(new KeyHandler(platform.GetDesktop()));
  handler->SetKeyDelay(options.keyDelayMs);
  handler->SetStatus(status.get());
  // The client joins the bus only once the window is made: keys typed
  // while the window is being made and takes the focus would go to it and
  // be lost, so no message may arrive before.
  std::unique_ptr<VantroClient> owned;
  struct Release {
    std::unique_ptr<VantroStatus>& status;
    std::unique_ptr<KeyHandler>& handler;
    std::unique_ptr<VantroClient>& client;
    ~Release() {
      if (!client) return;
      client->Shutdown();
      if (handler->WaitIdle(kHandlerExitWaitMs)) return;
      ZarnTrace("Vantro: key handler still in use at exit, left as it is\n");
      client.release();
      handler.release();
      status.release();
    }
  } release{status, handler, owned};

  if (!platform.InitializeThread()) return -1;
  MainWindow& window = platform.GetMainWindow();
  // The handler knows the window as its own before a message can find it.
  KeyHandler& keys = *handler;
  if (!window.Create(
          *status, [&keys](DesktopWindow own) { keys.SetOwnWindow(own); },
          [&owned] {
            if (owned) owned->Shutdown();
          })) {
    platform.UninitializeThread();
    return -1;
  }
  owned.reset(new VantroClient(options.busAddress, *handler, *status, options.refuseDie));
  handler->SetPublisher(
      [client = owned.get()](const std::string& line) { client->Publish(line.c_str()); });
  // Bound before the bus is joined: a peer is told vantro is connected
  // only with the pattern in, so what it sends then is typed.
  owned->Bind(options.classPrefix);
  owned->Start();
  window.RunLoop();
  window.Destroy();
  platform.UninitializeThread();
  return 0;
}

}  // namespace vantro
