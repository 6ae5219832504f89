// zarn shell: publish typed lines, with commands to bind, list and address
// peers.
#include "tools/Commands.h"
#include "tools/LineInput.h"
#include "tools/ShellCommand.h"
#include "tools/ToolSession.h"
#include "tools/ToolText.h"

namespace zarn_tool {

namespace {

void ListPeers(ToolSession& session) {
  auto peers = session.Peers();
  std::string text;
  for (const auto& p : peers)
    text += "#" + std::to_string(p.index) + "\t" + EscapeField(p.name) + "\t" + p.host + "\t" +
            std::to_string(p.port) + "\n";
  if (peers.empty()) text = "(no peer connected)\n";
  session.Out(text);
}

}  // namespace

int RunShell(const ToolOptions& options) {
  ToolSession session(options.name);
  int status = StartSession(session, options);
  if (status != kExitOk) return status;
  session.Info("zarn: shell on " + session.Domain() + " as " + EscapeField(options.name) +
               "; type :help for the commands\n");
  LineInput reader(session, true, "zarn> ");
  std::string line;
  while (reader.Next(&line) > 0) {
    ShellCommand c = ParseShellLine(line);
    switch (c.kind) {
      case ShellCommand::kEmpty:
        break;
      case ShellCommand::kPublish: {
        if (MessageTooLong(session, c.text)) break;
        int n = Publish(session, c.text);
        session.Info("zarn: " + std::to_string(n) +
                     (n == 1 ? " Msg line sent\n" : " Msg lines sent\n"));
        break;
      }
      case ShellCommand::kBind: {
        if (!PatternsUsable({c.text})) break;
        int id = session.Bind(c.text);
        if (id < 0)
          session.Err("zarn: bad pattern '" + EscapeField(c.text) + "': refused by the bus\n");
        else
          session.Info("zarn: binding " + std::to_string(id) + ": " + EscapeField(c.text) + "\n");
        break;
      }
      case ShellCommand::kUnbind:
        if (session.Unbind(c.id))
          session.Info("zarn: binding " + std::to_string(c.id) + " removed\n");
        else
          session.Err("zarn: no binding " + std::to_string(c.id) +
                      " (see the numbers :bind gave)\n");
        break;
      case ShellCommand::kPeers:
        ListPeers(session);
        break;
      case ShellCommand::kDirect:
      case ShellCommand::kDie: {
        bool direct = c.kind == ShellCommand::kDirect;
        std::string done, error;
        if (!session.ActOnPeer(
                c.peer, direct ? ToolSession::PeerAction::kDirect : ToolSession::PeerAction::kDie,
                c.id, c.text, &done, &error)) {
          session.Err("zarn: " + error + "\n");
          break;
        }
        session.Info(
            std::string(direct ? "zarn: direct message sent to " : "zarn: die request sent to ") +
            done + "\n");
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

}  // namespace zarn_tool
