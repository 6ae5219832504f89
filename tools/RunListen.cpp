// zarn listen and zarn request: bind, print what arrives.
#include <cstdio>

#include "tools/Commands.h"
#include "tools/ToolSession.h"
#include "tools/ToolText.h"

namespace zarn_tool {

namespace {

bool BindAll(ToolSession& session, const std::vector<std::string>& patterns) {
  for (const auto& p : patterns) {
    if (session.Bind(p) < 0) {
      std::fprintf(stderr, "zarn: bad pattern '%s': refused by the bus\n", EscapeField(p).c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int RunListen(const ToolOptions& options) {
  if (!PatternsUsable(options.arguments)) return kExitUsage;
  ToolSession session(options.name);
  session.SetOutput(options.form, options.timestamps);
  session.SetCountLimit(options.count);
  if (!BindAll(session, options.arguments)) return kExitUsage;
  int status = StartSession(session, options);
  if (status != kExitOk) return status;
  session.WatchOutput();
  session.Info("zarn: listening on " + session.Domain() + " as " + EscapeField(options.name) +
               "\n");
  // Standard input is not read: a listener in the background of a script
  // or under a service manager has none worth reading.
  auto silence =
      options.timeoutGiven ? Milliseconds(options.timeoutSeconds) : std::chrono::milliseconds(0);
  if (options.timeoutGiven && silence.count() == 0) silence = std::chrono::milliseconds(1);
  if (!session.WaitForStopOrSilence(silence)) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", options.timeoutSeconds);
    session.Info(std::string("zarn: time-out: no message for ") + seconds + " s\n");
    return kExitTimeout;
  }
  return kExitOk;
}

int RunRequest(const ToolOptions& options) {
  const std::string& pattern = options.arguments[0];
  const std::string& message = options.arguments[1];
  if (!PatternsUsable({pattern})) return kExitUsage;
  ToolSession session(options.name);
  if (MessageTooLong(session, message)) return kExitTooLong;
  session.SetOutput(options.form, options.timestamps);
  session.SetCountLimit(1);
  if (!BindAll(session, {pattern})) return kExitUsage;
  int status = StartSession(session, options);
  if (status != kExitOk) return status;
  session.WatchOutput();
  auto deadline = std::chrono::steady_clock::now() + Milliseconds(options.timeoutSeconds);
  // Publish as soon as some peer's patterns match: try again at each new
  // connection. Those that did not match before still do not (unless they
  // bound a matching pattern since, and then they should have it).
  int sent = 0;
  for (;;) {
    long seen = session.Connections();
    sent = Publish(session, message);
    if (sent > 0 || !session.WaitForConnection(seen, deadline)) break;
  }
  if (sent > 0) {
    session.Info("zarn: request sent to " + std::to_string(sent) +
                 (sent == 1 ? " peer pattern" : " peer patterns") + ", waiting for the reply\n");
    session.WaitForStop(deadline);
  }
  if (session.Delivered() > 0) return kExitOk;
  if (session.StopRequested()) {
    session.Err("zarn: interrupted before a reply came\n");
    return kExitNoneSent;
  }
  session.Err(sent > 0 ? "zarn: time-out: no reply came\n"
                       : "zarn: time-out: no connected peer's pattern matched the request\n");
  return kExitTimeout;
}

}  // namespace zarn_tool
