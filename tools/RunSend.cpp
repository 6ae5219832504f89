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
  if (options.matching > 0)
    what += (what.empty() ? "" : ", ") + std::to_string(options.matching) +
            (options.matching == 1 ? " peer" : " peers") + " matching each message";
  return what;
}

// WaitForMatching: true once count introduced peers have a pattern that
// matches message; false at deadline or on a stop. The bus is asked again
// each time a peer connects (a peer's initial patterns are in when it is
// reported connected).
bool WaitForMatching(ToolSession& session, const std::string& message, long count,
                     std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const long seen = session.Connections();
    if (session.Bus()->CountMatchingPeers(message.c_str()) >= count) return true;
    if (!session.WaitForConnection(seen, deadline)) return false;
  }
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
  const auto deadline = std::chrono::steady_clock::now() + Milliseconds(options.timeoutSeconds);
  bool waits = options.peers > 0 || !options.waitFor.empty() || options.matching > 0;
  if (waits)
    session.Info("zarn: waiting for " + WaitedFor(options) + " on " + session.Domain() +
                 " (up to " + Seconds(options.timeoutSeconds) + " s)\n");
  bool timedOut =
      (options.peers > 0 || !options.waitFor.empty()) &&
      !session.WaitForPeers(options.peers, options.waitFor, Milliseconds(options.timeoutSeconds));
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
  bool interrupted = false;
  // Each message waits for its matching peers; after a time-out the rest
  // go at once to whoever is there; a stop ends the publishing.
  auto publish = [&](const std::string& message) {
    if (options.matching > 0 && !timedOut &&
        !WaitForMatching(session, message, options.matching, deadline)) {
      if (session.StopRequested()) {
        interrupted = true;
        return;
      }
      timedOut = true;
      session.Err(
          "zarn: time-out: " + std::to_string(session.Bus()->CountMatchingPeers(message.c_str())) +
          " of " + std::to_string(options.matching) + " peers matching '" +
          EscapeField(message.substr(0, 40)) + "' connected\n");
    }
    sent += Publish(session, message);
  };
  LineInput reader(session, false, "");
  for (const auto& message : options.arguments) {
    if (interrupted) break;
    if (message != "-") {
      publish(message);
      continue;
    }
    std::string line;
    int got;
    while ((got = reader.Next(&line)) > 0) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (MessageTooLong(session, line)) {
        tooLong = true;
        continue;
      }
      publish(line);
      if (interrupted) break;
    }
    if (got < 0) break;
  }
  if (!session.Drain(std::chrono::seconds(10)))
    session.Err("zarn: warning: some lines were still queued when the bus stopped\n");
  if (!options.quiet)
    session.Out(std::to_string(sent) + (sent == 1 ? " Msg line sent\n" : " Msg lines sent\n"));
  if (interrupted) session.Err("zarn: interrupted while waiting for matching peers\n");
  if (tooLong) return kExitTooLong;
  if (interrupted && sent == 0) return kExitNoneSent;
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
  auto peers = session.PeersAndPatterns();
  std::string text;
  for (const auto& p : peers) {
    text += EscapeField(p.first.name) + "\t" + p.first.host + "\t" + std::to_string(p.first.port) +
            "\n";
    if (!options.patterns) continue;
    for (const auto& pattern : p.second)
      text += "\t" + std::to_string(pattern.first) + "\t" + EscapeField(pattern.second) + "\n";
  }
  session.Out(text);
  return peers.empty() ? kExitNoneSent : kExitOk;
}

}  // namespace zarn_tool
