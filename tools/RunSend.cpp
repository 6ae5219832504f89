// zarn send and zarn peers: join, wait for peers, publish or list them.
#include <cstdio>

#include "tools/Commands.h"
#include "tools/LineInput.h"
#include "tools/ToolSession.h"
#include "tools/ToolText.h"

namespace zarn_tool {

namespace {

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

std::string WaitedFor(const ToolOptions& options) {
  std::string what;
  if (options.peers > 0)
    what = std::to_string(options.peers) + (options.peers == 1 ? " peer" : " peers");
  for (const auto& n : options.waitFor) what += (what.empty() ? "" : ", ") + EscapeField(n);
  return what;
}

}  // namespace

int RunSend(const ToolOptions& options) {
  ToolSession session(options.name);
  // Arguments too long for the line are refused before anything goes out.
  bool tooLong = false;
  for (const auto& message : options.arguments)
    if (message != "-" && MessageTooLong(session, message)) tooLong = true;
  if (tooLong) return kExitTooLong;
  int status = StartSession(session, options);
  if (status != kExitOk) return status;
  bool waits = options.peers > 0 || !options.waitFor.empty();
  if (waits)
    session.Info("zarn: waiting for " + WaitedFor(options) + " on " + session.Domain() +
                 " (up to " + Seconds(options.timeoutSeconds) + " s)\n");
  bool timedOut = waits && !session.WaitForPeers(options.peers, options.waitFor,
                                                 Milliseconds(options.timeoutSeconds));
  if (session.StopRequested()) {
    session.Err("zarn: interrupted before anything was sent\n");
    return kExitNoneSent;
  }
  if (timedOut) {
    std::string missing;
    auto peers = session.Peers();
    for (const auto& n : options.waitFor) {
      bool found = false;
      for (const auto& p : peers) found = found || p.name == n;
      if (!found) missing += (missing.empty() ? "" : ", ") + EscapeField(n);
    }
    session.Err("zarn: time-out: " + std::to_string(peers.size()) + " of " +
                std::to_string(options.peers) + " peers connected" +
                (missing.empty() ? "" : "; not connected: " + missing) + "\n");
  }
  long sent = 0;
  LineInput reader(false, "");
  for (const auto& message : options.arguments) {
    if (message != "-") {
      sent += Publish(session, message);
      continue;
    }
    std::string line;
    int got;
    while ((got = reader.Next(session, &line)) > 0) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (MessageTooLong(session, line)) {
        tooLong = true;
        continue;
      }
      sent += Publish(session, line);
    }
    if (got < 0) break;
  }
  if (!session.Drain(std::chrono::seconds(10)))
    session.Err("zarn: warning: some lines were still queued when the bus stopped\n");
  if (!options.quiet)
    session.Out(std::to_string(sent) + (sent == 1 ? " Msg line sent\n" : " Msg lines sent\n"));
  if (tooLong) return kExitTooLong;
  if (timedOut) return kExitTimeout;
  return sent > 0 ? kExitOk : kExitNoneSent;
}

int RunPeers(const ToolOptions& options) {
  ToolSession session(options.name);
  int status = StartSession(session, options);
  if (status != kExitOk) return status;
  session.Info("zarn: gathering the peers on " + session.Domain() + " for " +
               Seconds(options.timeoutSeconds) + " s\n");
  // Every bus on the domain connects to a newcomer when its announcement
  // arrives; there is no end marker, so the gathering takes its time.
  auto deadline = std::chrono::steady_clock::now() + Milliseconds(options.timeoutSeconds);
  if (session.WaitForStop(deadline)) {
    session.Err("zarn: interrupted\n");
    return kExitNoneSent;
  }
  auto peers = session.Peers();
  std::string text;
  for (const auto& p : peers)
    text += EscapeField(p.name) + "\t" + p.host + "\t" + std::to_string(p.port) + "\n";
  session.Out(text);
  return peers.empty() ? kExitNoneSent : kExitOk;
}

}  // namespace zarn_tool
