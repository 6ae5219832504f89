#include "client/VantroProgram.h"

#include "client/KeyHandler.h"
#include "client/VantroClient.h"

namespace vantro {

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
  // The handler outlives the client, whose bus calls it.
  KeyHandler handler(platform.GetDesktop());
  VantroClient client(options.busAddress, handler);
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
