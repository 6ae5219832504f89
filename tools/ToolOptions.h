// Command line of the zarn tool: the forms (listen, send, request, peers,
// shell), their options, the help texts and the exit codes. Parsing is
// pure, so every rule is checked without running a bus.
#pragma once

#include <string>
#include <vector>

namespace zarn_tool {

// Exit codes of every form (documented in the help and the README).
enum ExitCode {
  kExitOk = 0,          // done; for send: at least one Msg line went out
  kExitNoneSent = 1,    // send: no Msg line went out (no peer pattern matched);
                        // request: interrupted; peers: no peer answered
  kExitTimeout = 2,     // send: fewer peers than asked connected in time;
                        // listen: --timeout passed without a message;
                        // request: no matching peer or no reply in time
  kExitUsage = 3,       // bad command line: unknown option, missing value,
                        // bad number, bad domain, bad pattern
  kExitBusFailure = 4,  // the bus could not open its listening socket
  kExitTooLong = 5,     // send/request: a message longer than the line allows
};

// kMaxMessage: the longest message the line protocol carries, in bytes.
const unsigned kMaxMessage = 4095;

enum class Command { kNone, kListen, kSend, kShell, kRequest, kPeers };

// OutputForm: how received messages print (listen, request).
enum class OutputForm {
  kText,  // PEER<TAB>BINDING<TAB>CAPTURE..., fields escaped
  kRaw,   // CAPTURE<TAB>CAPTURE..., bytes as they came
  kJson,  // one JSON object per line
};

// ToolOptions: what the command line asked for.
struct ToolOptions {
  Command command = Command::kNone;
  bool help = false;                    // -h/--help: print the help of the form, exit 0
  bool version = false;                 // --version: print the version, exit 0
  bool quiet = false;                   // -q/--quiet: no progress lines on standard error
  bool refuseDie = false;               // --refuse-die: a die request does not end the form
  std::string domain;                   // -b; empty: ZARNBUS, then the library's default
  std::string name;                     // -n; empty: the form's default name
  long peers = 1;                       // send --peers
  bool peersGiven = false;              // --peers was on the command line
  std::vector<std::string> waitFor;     // send --wait-for NAME (repeatable)
  long matching = 0;                    // send --matching N; 0: not asked
  bool patterns = false;                // peers --patterns
  double timeoutSeconds = 5;            // send, request, peers; listen when timeoutGiven
  bool timeoutGiven = false;            // --timeout was on the command line
  long count = 0;                       // listen --count; 0: no limit
  OutputForm form = OutputForm::kText;  // listen/request --raw, --json
  bool timestamps = false;              // listen/request -t/--time
  bool readStdin = false;               // send: one of the messages was "-"
  std::vector<std::string> arguments;   // patterns (listen), messages (send),
                                        // PATTERN MESSAGE (request); "-" left
                                        // in place for send
};

// ParseCommandLine: fills options from argv[1..argc-1]. Returns true on
// success; on failure returns false and sets error to a one-line message
// (without the "zarn: " prefix or LF). Options may stand before or between
// the positional words; "--" ends the options; "--opt=value" works for
// the long forms. Domains are checked for their port only (see
// CheckDomainAddresses for the addresses).
bool ParseCommandLine(int argc, const char* const* argv, ToolOptions* options, std::string* error);

// DefaultName: the application name a form announces when -n is not given.
const char* DefaultName(Command command);

// HelpText: the help of one form (kNone: the overview of all forms).
const char* HelpText(Command command);

// VersionText: "zarn VERSION\n", the project's version.
std::string VersionText();

// CheckDomain: a domain must hold a colon followed by a port from 1 to
// 65535; error says what is wrong. The bus would otherwise fall back to its
// default domain silently.
bool CheckDomain(const std::string& domain, std::string* error);

// CheckDomainAddresses: every address before the domain's last ':'
// (separated by commas, blanks or tabs) must be a dotted IPv4 address
// (four numbers from 0 to 255) or a host name for which resolves returns
// true; a text that holds separators but no address is refused, an empty
// one (":2011", the default address) is not. error names the first bad
// address. The domain's port is not checked here.
bool CheckDomainAddresses(const std::string& domain, bool (*resolves)(const std::string& host),
                          std::string* error);

}  // namespace zarn_tool
