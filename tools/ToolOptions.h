// Command line of the zarn tool: the three forms (listen, send, shell),
// their options, the help texts and the exit codes. Parsing is pure, so
// every rule is checked without running a bus.
#pragma once

#include <string>
#include <vector>

namespace zarn_tool {

// Exit codes of every form (documented in the help and the README).
enum ExitCode {
  kExitOk = 0,          // done; for send: at least one Msg line went out
  kExitNoneSent = 1,    // send: no Msg line went out (no peer pattern matched)
  kExitTimeout = 2,     // send: fewer peers than --peers connected in time
  kExitUsage = 3,       // bad command line: unknown option, missing value,
                        // bad number, bad domain, bad pattern
  kExitBusFailure = 4,  // the bus could not open its listening socket
};

enum class Command { kNone, kListen, kSend, kShell };

// ToolOptions: what the command line asked for.
struct ToolOptions {
  Command command = Command::kNone;
  bool help = false;                   // --help / -h: print the help of the form, exit 0
  std::string domain;                  // -b; empty: ZARNBUS, then the library's default
  std::string name;                    // -n; empty: the form's default name
  long peers = 1;                      // send --peers
  double timeoutSeconds = 5;           // send --timeout
  bool readStdin = false;              // send: one of the messages was "-"
  std::vector<std::string> arguments;  // patterns (listen) or messages (send),
                                       // "-" left in place for send
};

// ParseCommandLine: fills options from argv[1..argc-1]. Returns true on
// success; on failure returns false and sets error to a one-line message
// (without the "zarn: " prefix or LF). Options may stand before or between
// the positional words; "--" ends the options; "--opt=value" works for
// the long forms.
bool ParseCommandLine(int argc, const char* const* argv, ToolOptions* options, std::string* error);

// DefaultName: the application name a form announces when -n is not given.
const char* DefaultName(Command command);

// HelpText: the help of one form (kNone: the overview of all forms).
const char* HelpText(Command command);

// CheckDomain: a domain must hold a colon followed by a port from 1 to
// 65535; error says what is wrong. The bus would otherwise fall back to its
// default domain silently.
bool CheckDomain(const std::string& domain, std::string* error);

}  // namespace zarn_tool
