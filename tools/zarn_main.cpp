// zarn: watch, poke and script a Zarn bus from a shell.
//   zarn listen [-b DOMAIN] [-n NAME] PATTERN...
//   zarn send   [-b DOMAIN] [-n NAME] [--peers N] [--timeout S] MESSAGE...
//   zarn shell  [-b DOMAIN] [-n NAME]
// The forms, their output and exit codes are described by `zarn --help`.

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bus/Zarn.h"
#include "platform/trace.h"
#include "tools/PatternCheck.h"
#include "tools/ShellCommand.h"
#include "tools/ToolOptions.h"
#include "tools/ToolSession.h"
#include "tools/ToolText.h"

using namespace zarn_tool;

namespace {

// The bus traces each Msg line it does not send because a capture would
// hold an ETX (the line protocol cannot carry one there); counted so that
// the tool can say why fewer lines went out.
std::atomic<long> g_etxRefusals{0};
void CountEtxRefusals(const char* text, void*) {
  if (std::strstr(text, "not sent, a capture holds an ETX byte")) ++g_etxRefusals;
}

// Publishes message and says when some lines were not sent for its ETX.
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

// LineReader: reads standard input line by line without stdio buffering,
// so that poll() on the descriptor tells the truth.
class LineReader {
 public:
  // Next: waits for a line or a stop. Returns 1 with a line (LF removed,
  // a final line without LF included), 0 at end of input, -1 on a stop.
  int Next(ToolSession& session, std::string* line) {
    for (;;) {
      std::string::size_type lf = m_buffer.find('\n');
      if (lf != std::string::npos) {
        *line = m_buffer.substr(0, lf);
        m_buffer.erase(0, lf + 1);
        return 1;
      }
      if (m_eof) {
        if (m_buffer.empty()) return 0;
        *line = m_buffer;
        m_buffer.clear();
        return 1;
      }
      int ready = WaitReadable(session);
      if (ready < 0) return -1;
      char chunk[4096];
      ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
      if (n > 0) {
        m_buffer.append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        m_eof = true;
      }
    }
  }

  // WaitReadable: 1 when standard input has data or ended, -1 on a stop.
  static int WaitReadable(ToolSession& session) {
    for (;;) {
      if (session.StopRequested()) return -1;
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {session.WakeDescriptor(), POLLIN, 0}};
      int n = poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (fds[1].revents) return -1;
      if (n < 0 || fds[0].revents) return 1;
    }
  }

 private:
  std::string m_buffer;
  bool m_eof = false;
};

void Usage(const std::string& error) { std::fprintf(stderr, "zarn: %s\n", error.c_str()); }

// Checks the patterns with the pattern engine; prints each problem.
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
  session.InstallSignalHandlers();
  session.Start(options.domain);
  return kExitOk;
}

int RunListen(const ToolOptions& options) {
  if (!PatternsUsable(options.arguments)) return kExitUsage;
  ToolSession session(options.name);
  for (const auto& p : options.arguments) {
    if (session.Bind(p) < 0) {
      std::fprintf(stderr, "zarn: bad pattern '%s': refused by the bus\n", EscapeField(p).c_str());
      return kExitUsage;
    }
  }
  int status = StartSession(session, options);
  if (status != kExitOk) return status;
  session.Err("zarn: listening on " + session.Domain() + " as " + EscapeField(options.name) + "\n");
  // Input is only watched for its end.
  char chunk[4096];
  while (LineReader::WaitReadable(session) > 0) {
    ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
  }
  return kExitOk;
}

int RunSend(const ToolOptions& options) {
  ToolSession session(options.name);
  int status = StartSession(session, options);
  if (status != kExitOk) return status;
  auto timeout = std::chrono::milliseconds(static_cast<long long>(options.timeoutSeconds * 1000));
  if (options.peers > 0) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", options.timeoutSeconds);
    session.Err("zarn: waiting for " + std::to_string(options.peers) +
                (options.peers == 1 ? " peer" : " peers") + " on " + session.Domain() + " (up to " +
                seconds + " s)\n");
  }
  bool timedOut = options.peers > 0 && !session.WaitForPeers(options.peers, timeout);
  if (session.StopRequested()) {
    session.Err("zarn: interrupted before anything was sent\n");
    return kExitNoneSent;
  }
  if (timedOut)
    session.Err("zarn: time-out: " + std::to_string(session.Peers().size()) + " of " +
                std::to_string(options.peers) + " peers connected\n");
  long sent = 0;
  LineReader reader;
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
      sent += Publish(session, line);
    }
    if (got < 0) break;
  }
  if (!session.Drain(std::chrono::seconds(10)))
    session.Err("zarn: warning: some lines were still queued when the bus stopped\n");
  session.Out(std::to_string(sent) + (sent == 1 ? " Msg line sent\n" : " Msg lines sent\n"));
  if (timedOut) return kExitTimeout;
  return sent > 0 ? kExitOk : kExitNoneSent;
}

void ListPeers(ToolSession& session) {
  auto peers = session.Peers();
  std::string text;
  for (const auto& p : peers) text += EscapeField(p.name) + "\t" + EscapeField(p.host) + "\n";
  if (peers.empty()) text = "(no peer connected)\n";
  session.Out(text);
}

int RunShell(const ToolOptions& options) {
  ToolSession session(options.name);
  int status = StartSession(session, options);
  if (status != kExitOk) return status;
  session.Err("zarn: shell on " + session.Domain() + " as " + EscapeField(options.name) +
              "; type :help for the commands\n");
  LineReader reader;
  std::string line;
  while (reader.Next(session, &line) > 0) {
    ShellCommand c = ParseShellLine(line);
    switch (c.kind) {
      case ShellCommand::kEmpty:
        break;
      case ShellCommand::kPublish: {
        int n = Publish(session, c.text);
        session.Err("zarn: " + std::to_string(n) +
                    (n == 1 ? " Msg line sent\n" : " Msg lines sent\n"));
        break;
      }
      case ShellCommand::kBind: {
        if (!PatternsUsable({c.text})) break;
        int id = session.Bind(c.text);
        if (id < 0)
          session.Err("zarn: bad pattern '" + EscapeField(c.text) + "': refused by the bus\n");
        else
          session.Err("zarn: binding " + std::to_string(id) + ": " + EscapeField(c.text) + "\n");
        break;
      }
      case ShellCommand::kUnbind:
        if (session.Unbind(c.id))
          session.Err("zarn: binding " + std::to_string(c.id) + " removed\n");
        else
          session.Err("zarn: no binding " + std::to_string(c.id) +
                      " (see the numbers :bind gave)\n");
        break;
      case ShellCommand::kPeers:
        ListPeers(session);
        break;
      case ShellCommand::kDirect:
      case ShellCommand::kDie: {
        ZarnApplication* peer = session.Bus()->GetApplication(c.peer.c_str());
        if (!peer) {
          session.Err("zarn: no connected peer named '" + EscapeField(c.peer) + "'\n");
          break;
        }
        if (c.kind == ShellCommand::kDirect) {
          session.Bus()->SendDirectMsg(peer, c.id, c.text.c_str());
          session.Err("zarn: direct message sent to " + EscapeField(c.peer) + "\n");
        } else {
          session.Bus()->SendDieMsg(peer);
          session.Err("zarn: die request sent to " + EscapeField(c.peer) + "\n");
        }
        break;
      }
      case ShellCommand::kHelp:
        session.Out(ShellHelpText());
        break;
      case ShellCommand::kQuit:
        session.Drain(std::chrono::seconds(5));
        return kExitOk;
      case ShellCommand::kError:
        session.Err("zarn: " + c.text + "\n");
        break;
    }
  }
  session.Drain(std::chrono::seconds(5));
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  ToolOptions options;
  std::string error;
  if (!ParseCommandLine(argc, argv, &options, &error)) {
    Usage(error);
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(HelpText(options.command), stdout);
    return kExitOk;
  }
  // The bus would quietly replace a domain without a port by its default;
  // a mistyped ZARNBUS deserves the same clear error as a mistyped -b.
  const char* fromEnvironment = std::getenv("ZARNBUS");
  if (options.domain.empty() && fromEnvironment && *fromEnvironment &&
      !CheckDomain(fromEnvironment, &error)) {
    Usage("ZARNBUS: " + error);
    return kExitUsage;
  }
  ZarnSetTraceSink(&CountEtxRefusals, nullptr);
  switch (options.command) {
    case Command::kListen:
      return RunListen(options);
    case Command::kSend:
      return RunSend(options);
    case Command::kShell:
      return RunShell(options);
    case Command::kNone:
      break;
  }
  return kExitUsage;
}
