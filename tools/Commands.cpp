#include "tools/Commands.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/trace.h"
#include "tools/PatternCheck.h"
#include "tools/ToolSession.h"
#include "tools/ToolText.h"

namespace zarn_tool {

namespace {

// The bus traces each Msg line it does not send because a capture would
// hold an ETX (the line protocol cannot carry one there); counted so that
// the tool can say why fewer lines went out.
std::atomic<long> g_etxRefusals{0};

// The announcements the bus could not send as it joined ("Announcement
// to HOST:PORT not sent: error N"), kept to be told to the user.
std::mutex g_announceLock;  // guards g_failedAnnouncements
std::vector<std::string> g_failedAnnouncements;

void WatchTraces(const char* text, void*) {
  if (std::strstr(text, "not sent, a capture holds an ETX byte")) ++g_etxRefusals;
  const char kFailed[] = " Announcement to ";
  if (std::strncmp(text, kFailed, sizeof kFailed - 1) == 0 && std::strstr(text, " not sent: ")) {
    std::string what = text + sizeof kFailed - 1;
    if (!what.empty() && what.back() == '\n') what.pop_back();
    std::lock_guard<std::mutex> hold(g_announceLock);
    g_failedAnnouncements.push_back(what);
  }
}

}  // namespace

void CountTraces() { ZarnSetTraceSink(&WatchTraces, nullptr); }

int Publish(ToolSession& session, const std::string& message) {
  const long before = g_etxRefusals.load();
  const int sent = session.Bus()->SendMsg("%s", message.c_str());
  const long refused = g_etxRefusals.load() - before;
  if (refused > 0)
    session.Err("zarn: " + std::to_string(refused) + (refused == 1 ? " Msg line" : " Msg lines") +
                " not sent: a capture would hold the message's ETX byte (0x03), which the line "
                "protocol cannot carry\n");
  return sent;
}

bool PatternsUsable(const std::vector<std::string>& patterns) {
  std::vector<PatternProblem> problems;
  std::string failure;
  if (!CheckPatterns(patterns, &problems, &failure)) {
    // The bus will still refuse or report them; carry on without the check.
    std::fprintf(stderr, "zarn: warning: patterns not checked: %s\n", failure.c_str());
    return true;
  }
  for (const auto& p : problems)
    std::fprintf(stderr, "zarn: bad pattern '%s': %s\n", EscapeField(p.pattern).c_str(),
                 EscapeField(p.error).c_str());
  return problems.empty();
}

int StartSession(ToolSession& session, const ToolOptions& options) {
  if (!session.Ok()) {
    std::fprintf(stderr, "zarn: the bus could not open its listening socket\n");
    return kExitBusFailure;
  }
  session.SetQuiet(options.quiet);
  session.SetRefuseDie(options.refuseDie);
  session.InstallSignalHandlers();
  session.Start(options.domain);
  std::vector<std::string> failed;
  {
    std::lock_guard<std::mutex> hold(g_announceLock);
    failed.swap(g_failedAnnouncements);
  }
  // Not fatal: buses that join later still find this one.
  for (const auto& f : failed)
    session.Err("zarn: warning: announcement to " + EscapeField(f) +
                " (buses already on the domain will not connect to this one; those joining "
                "later still will)\n");
  return kExitOk;
}

std::chrono::milliseconds Milliseconds(double seconds) {
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

bool MessageTooLong(ToolSession& session, const std::string& message) {
  if (message.size() <= kMaxMessage) return false;
  session.Err("zarn: message too long: " + std::to_string(message.size()) +
              " bytes, a line carries at most " + std::to_string(kMaxMessage) + " (starts '" +
              EscapeField(message.substr(0, 40)) + "...'); not sent\n");
  return true;
}

}  // namespace zarn_tool
