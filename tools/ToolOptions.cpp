#include "tools/ToolOptions.h"

#include <cstring>

#include "tools/ToolText.h"

#ifndef ZARN_VERSION
#error "ZARN_VERSION must be defined by the build (the project's version)"
#endif

namespace zarn_tool {

namespace {

const char kOverviewHelp[] =
    "Usage: zarn COMMAND [OPTIONS] [ARGUMENTS]\n"
    "Watch, poke and script a Zarn bus from a shell.\n"
    "\n"
    "Commands:\n"
    "  listen PATTERN...         print every message that matches a pattern\n"
    "  send MESSAGE...           publish messages once peers have connected\n"
    "  request PATTERN MESSAGE   publish MESSAGE, print the first reply that\n"
    "                            matches PATTERN\n"
    "  peers                     list the peers on the bus (name, host, port)\n"
    "  shell                     publish typed lines; bind, list peers, send\n"
    "                            direct messages and die requests interactively\n"
    "\n"
    "Options common to every command:\n"
    "  -b, --bus DOMAIN    bus domain ADDRESSES:PORT, e.g. 127.255.255.255:2010\n"
    "                      (default: $ZARNBUS, else 127.255.255.255:2010)\n"
    "  -n, --name NAME     application name announced to the peers\n"
    "  -q, --quiet         no progress lines on standard error (errors still)\n"
    "      --refuse-die    a die request from a peer does not end the command\n"
    "  -h, --help          show the help of the command and exit\n"
    "      --version       show the version and exit\n"
    "\n"
    "Run 'zarn COMMAND --help' for the details and exit codes of a command.\n";

const char kListenHelp[] =
    "Usage: zarn listen [-b DOMAIN] [-n NAME] [--count N] [--timeout S]\n"
    "                   [--raw | --json] [-t] PATTERN...\n"
    "Joins the bus, binds each PATTERN (numbered from 0 in the order given)\n"
    "and prints one line per received message on standard output:\n"
    "  PEER<TAB>BINDING<TAB>CAPTURE1<TAB>CAPTURE2...\n"
    "Only the captures travel: the sender matches the message against the\n"
    "pattern and sends the ( ) groups; a pattern without a group prints no\n"
    "text, and '(.*)' shows whole messages.\n"
    "Backslash, TAB, LF and CR print as \\\\ \\t \\n \\r, other non-printing\n"
    "bytes as \\xHH. Peers connecting and disconnecting are reported on\n"
    "standard error. Standard input is not read: it ends on Ctrl+C, SIGTERM,\n"
    "a die request from a peer, --count or --timeout, or as soon as its\n"
    "output is closed (zarn listen ... | head -1).\n"
    "\n"
    "  -b, --bus DOMAIN    bus domain (default: $ZARNBUS, else 127.255.255.255:2010)\n"
    "  -n, --name NAME     application name (default: zarn-listen)\n"
    "      --count N       end after N messages (exit 0)\n"
    "      --timeout S     end when S seconds pass without a message (exit 2)\n"
    "      --raw           print only the captures, TAB-separated, unescaped\n"
    "      --json          print one JSON object per message: time, peer, host,\n"
    "                      binding, pattern, captures; control bytes as \\u00XX,\n"
    "                      UTF-8 kept, a byte that is not UTF-8 as \\udcXX\n"
    "  -t, --time          start each line with the time (UTC, ISO 8601) and a TAB\n"
    "  -q, --quiet         no progress lines on standard error\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "Exit codes: 0 ended normally; 2 --timeout passed without a message;\n"
    "3 bad command line or pattern; 4 the bus could not open its listening socket.\n";

const char kSendHelp[] =
    "Usage: zarn send [-b DOMAIN] [-n NAME] [--peers N] [--wait-for NAME]\n"
    "                 [--matching N] [--timeout S] [-q] MESSAGE...\n"
    "Joins the bus, waits until N peers (and every peer named with --wait-for)\n"
    "have connected or S seconds have passed, publishes each MESSAGE in order\n"
    "and prints how many Msg lines went out. With --matching N, each message\n"
    "waits until N connected peers have a pattern that matches it (the bus\n"
    "knows every peer's patterns), within the same S seconds. A MESSAGE of '-' publishes each\n"
    "line read from standard input (empty lines are skipped). After a time-out\n"
    "the messages are still published to the peers that did connect. A\n"
    "message holds at most 4095 bytes.\n"
    "\n"
    "  -b, --bus DOMAIN    bus domain (default: $ZARNBUS, else 127.255.255.255:2010)\n"
    "  -n, --name NAME     application name (default: zarn-send)\n"
    "      --peers N       peers to wait for (default 1, or 0 with --wait-for;\n"
    "                      0 does not wait)\n"
    "      --wait-for NAME wait for a peer of that name (may be repeated)\n"
    "      --matching N    before each message, wait for N peers whose patterns\n"
    "                      match it (alone it drops the default of --peers 1)\n"
    "      --timeout S     seconds to wait for them (default 5; may be 0.5)\n"
    "  -q, --quiet         print nothing but errors\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "Exit codes: 0 at least one Msg line went out; 1 none went out (also\n"
    "when interrupted before publishing);"
    " 2 the peers asked for did not all connect in time;\n3 bad command line;"
    " 4 the bus could not open its listening socket;\n"
    "5 a message was too long (longer than 4095 bytes; it was not sent).\n";

const char kRequestHelp[] =
    "Usage: zarn request [-b DOMAIN] [-n NAME] [--timeout S] [--raw | --json] [-t]\n"
    "                    PATTERN MESSAGE\n"
    "Joins the bus, binds PATTERN, publishes MESSAGE as soon as a connected\n"
    "peer's patterns match it, prints the first reply matching PATTERN (as\n"
    "'zarn listen' does) and exits.\n"
    "\n"
    "  -b, --bus DOMAIN    bus domain (default: $ZARNBUS, else 127.255.255.255:2010)\n"
    "  -n, --name NAME     application name (default: zarn-request)\n"
    "      --timeout S     seconds to wait in all (default 5)\n"
    "      --raw, --json, -t  output forms, as for 'zarn listen'\n"
    "  -q, --quiet         no progress lines on standard error\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "Exit codes: 0 a reply was printed; 1 interrupted; 2 no matching peer or\n"
    "no reply in time; 3 bad command line or pattern; 4 the bus could not open\n"
    "its listening socket; 5 the message was too long (longer than 4095 bytes).\n";

const char kPeersHelp[] =
    "Usage: zarn peers [-b DOMAIN] [-n NAME] [--timeout S] [--patterns]\n"
    "Joins the bus, lets every peer on the domain connect for S seconds and\n"
    "prints one line per peer: NAME<TAB>HOST<TAB>PORT (the peer's listening\n"
    "port), in order of connection. With --patterns, each peer's line is\n"
    "followed by one line per pattern it has bound: <TAB>NUMBER<TAB>PATTERN.\n"
    "\n"
    "  -b, --bus DOMAIN    bus domain (default: $ZARNBUS, else 127.255.255.255:2010)\n"
    "  -n, --name NAME     application name (default: zarn-peers)\n"
    "      --timeout S     seconds to gather the peers (default 1)\n"
    "      --patterns      also list the patterns each peer has bound\n"
    "  -q, --quiet         no progress lines on standard error\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "Exit codes: 0 at least one peer listed; 1 no peer; 3 bad command line;\n"
    "4 the bus could not open its listening socket.\n";

const char kShellHelp[] =
    "Usage: zarn shell [-b DOMAIN] [-n NAME]\n"
    "Joins the bus and reads lines: a line is published as a message, unless\n"
    "it is a command (type :help inside the shell for the list). Received\n"
    "messages print as with 'zarn listen'. On a terminal the lines can be\n"
    "edited and recalled. Ends on :quit, Ctrl+D or Ctrl+C.\n"
    "\n"
    "  -b, --bus DOMAIN    bus domain (default: $ZARNBUS, else 127.255.255.255:2010)\n"
    "  -n, --name NAME     application name (default: zarn-shell)\n"
    "  -q, --quiet         no progress lines on standard error\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "Exit codes: 0 ended normally; 3 bad command line;\n"
    "4 the bus could not open its listening socket.\n";

// Which forms take which option: one bit per form.
enum Forms : unsigned {
  kListen = 1u << 0,
  kSend = 1u << 1,
  kRequest = 1u << 2,
  kPeers = 1u << 3,
  kShell = 1u << 4,
  kAll = 0x1f,
};

// What a form asks of its positional words; it may settle the options that
// depend on them.
using ArgumentCheck = bool (*)(ToolOptions* options, std::string* error);

bool NeedsPatterns(ToolOptions* options, std::string* error) {
  if (!options->arguments.empty()) return true;
  *error = "'zarn listen' needs at least one PATTERN (try 'zarn listen --help')";
  return false;
}

bool NeedsMessages(ToolOptions* options, std::string* error) {
  const auto& args = options->arguments;
  if (args.empty()) {
    *error = "'zarn send' needs at least one MESSAGE or '-' (try 'zarn send --help')";
    return false;
  }
  int dashes = 0;
  for (const auto& a : args)
    if (a == "-") ++dashes;
  if (dashes > 1) {
    *error = "'-' (read standard input) may be given only once";
    return false;
  }
  options->readStdin = dashes == 1;
  // Naming the peers, or the matching ones, to wait for replaces the
  // default count of one.
  if (!options->peersGiven && (!options->waitFor.empty() || options->matching > 0))
    options->peers = 0;
  return true;
}

bool NeedsPatternAndMessage(ToolOptions* options, std::string* error) {
  if (options->arguments.size() == 2) return true;
  *error = "'zarn request' needs a PATTERN and a MESSAGE (try 'zarn request --help')";
  return false;
}

bool TakesNoArguments(ToolOptions* options, std::string* error);

struct CommandInfo {
  Command command;
  const char* word;
  unsigned form;  // its bit in OptionSpec::forms
  const char* defaultName;
  const char* help;
  double defaultTimeout;     // seconds, when --timeout is not given
  std::size_t patternWords;  // leading arguments that are patterns
  ArgumentCheck checkArguments;
};

const std::size_t kAllWords = static_cast<std::size_t>(-1);

const CommandInfo kCommands[] = {
    {Command::kListen, "listen", kListen, "zarn-listen", kListenHelp, 5, kAllWords, NeedsPatterns},
    {Command::kSend, "send", kSend, "zarn-send", kSendHelp, 5, 0, NeedsMessages},
    {Command::kRequest, "request", kRequest, "zarn-request", kRequestHelp, 5, 1,
     NeedsPatternAndMessage},
    {Command::kPeers, "peers", kPeers, "zarn-peers", kPeersHelp, 1, 0, TakesNoArguments},
    {Command::kShell, "shell", kShell, "zarn-shell", kShellHelp, 5, 0, TakesNoArguments},
};

const CommandInfo* Info(Command command) {
  for (const auto& c : kCommands)
    if (c.command == command) return &c;
  return nullptr;
}

bool TakesNoArguments(ToolOptions* options, std::string* error) {
  if (options->arguments.empty()) return true;
  const std::string form = std::string("zarn ") + Info(options->command)->word;
  *error = "'" + form + "' takes no arguments, got '" + EscapeField(options->arguments[0]) +
           "' (try '" + form + " --help')";
  return false;
}

// Applies one option; value is null for the options that take none.
using OptionSetter = bool (*)(const std::string& option, const char* value, ToolOptions* options,
                              std::string* error);

template <bool ToolOptions::*Flag>
bool SetFlag(const std::string&, const char*, ToolOptions* options, std::string*) {
  options->*Flag = true;
  return true;
}

template <OutputForm Form>
bool SetForm(const std::string&, const char*, ToolOptions* options, std::string* error) {
  if (options->form != OutputForm::kText && options->form != Form) {
    *error = "--raw and --json cannot be given together";
    return false;
  }
  options->form = Form;
  return true;
}

template <long ToolOptions::*Target, long Lowest>
bool SetNumber(const std::string& option, const char* value, ToolOptions* options,
               std::string* error) {
  if (ParseCount(value, Lowest, 100000, &(options->*Target))) return true;
  *error = option + " needs a whole number from " + std::to_string(Lowest) + " to 100000, not '" +
           EscapeField(value) + "'";
  return false;
}

bool SetPeers(const std::string& option, const char* value, ToolOptions* options,
              std::string* error) {
  if (!SetNumber<&ToolOptions::peers, 0>(option, value, options, error)) return false;
  options->peersGiven = true;
  return true;
}

bool SetTimeout(const std::string&, const char* value, ToolOptions* options, std::string* error) {
  if (!ParseSeconds(value, &options->timeoutSeconds)) {
    *error =
        "--timeout needs a number of seconds from 0 to 86400, not '" + EscapeField(value) + "'";
    return false;
  }
  options->timeoutGiven = true;
  return true;
}

bool SetBus(const std::string&, const char* value, ToolOptions* options, std::string* error) {
  if (!CheckDomain(value, error)) return false;
  options->domain = value;
  return true;
}

bool IsPeerName(const char* value) { return *value && !HasLineBreak(value); }

bool SetName(const std::string&, const char* value, ToolOptions* options, std::string* error) {
  if (!IsPeerName(value)) {
    *error = "the application name must be a non-empty text without line breaks";
    return false;
  }
  options->name = value;
  return true;
}

bool AddWaitFor(const std::string&, const char* value, ToolOptions* options, std::string* error) {
  if (!IsPeerName(value)) {
    *error = "--wait-for needs a non-empty peer name without line breaks";
    return false;
  }
  options->waitFor.emplace_back(value);
  return true;
}

struct OptionSpec {
  const char* shortName;  // null: none
  const char* longName;
  bool takesValue;
  unsigned forms;
  OptionSetter set;
};

const OptionSpec kOptions[] = {
    {"-b", "--bus", true, kAll, SetBus},
    {"-n", "--name", true, kAll, SetName},
    {"-q", "--quiet", false, kAll, SetFlag<&ToolOptions::quiet>},
    {"-h", "--help", false, kAll, SetFlag<&ToolOptions::help>},
    {nullptr, "--version", false, kAll, SetFlag<&ToolOptions::version>},
    {nullptr, "--peers", true, kSend, SetPeers},
    {nullptr, "--wait-for", true, kSend, AddWaitFor},
    {nullptr, "--matching", true, kSend, SetNumber<&ToolOptions::matching, 1>},
    {nullptr, "--patterns", false, kPeers, SetFlag<&ToolOptions::patterns>},
    {nullptr, "--timeout", true, kListen | kSend | kRequest | kPeers, SetTimeout},
    {nullptr, "--count", true, kListen, SetNumber<&ToolOptions::count, 1>},
    {nullptr, "--raw", false, kListen | kRequest, SetForm<OutputForm::kRaw>},
    {nullptr, "--json", false, kListen | kRequest, SetForm<OutputForm::kJson>},
    {"-t", "--time", false, kListen | kRequest, SetFlag<&ToolOptions::timestamps>},
    {nullptr, "--refuse-die", false, kAll, SetFlag<&ToolOptions::refuseDie>},
};

const OptionSpec* FindOption(const std::string& name, const CommandInfo& command) {
  for (const auto& o : kOptions) {
    if (!(o.forms & command.form)) continue;
    if (name == o.longName || (o.shortName && name == o.shortName)) return &o;
  }
  return nullptr;
}

// Splits "--name=value"; value is null when there is no '='.
std::string SplitLong(const char* word, const char** value) {
  const char* eq = std::strchr(word, '=');
  if (word[0] == '-' && word[1] == '-' && eq) {
    *value = eq + 1;
    return std::string(word, eq - word);
  }
  *value = nullptr;
  return word;
}

// Reads the option at argv[*i] (and its value, advancing *i past it).
bool ParseOption(int argc, const char* const* argv, int* i, const CommandInfo& command,
                 ToolOptions* options, std::string* error) {
  const char* word = argv[*i];
  const char* value = nullptr;
  std::string option = SplitLong(word, &value);
  const OptionSpec* spec = FindOption(option, command);
  if (!spec) {
    const std::string form = std::string("zarn ") + command.word;
    *error =
        "unknown option '" + EscapeField(word) + "' for '" + form + "' (try '" + form + " --help')";
    return false;
  }
  if (!spec->takesValue && value) {
    *error = "option '" + option + "' takes no value";
    return false;
  }
  if (spec->takesValue && !value) {
    if (*i + 1 >= argc) {
      *error = "option '" + option + "' needs a value";
      return false;
    }
    value = argv[++*i];
  }
  return spec->set(option, value, options, error);
}

bool CheckArguments(const CommandInfo& command, ToolOptions* options, std::string* error) {
  if (!command.checkArguments(options, error)) return false;
  const auto& args = options->arguments;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (HasLineBreak(args[i])) {
      *error = std::string(i < command.patternWords ? "a pattern" : "a message") +
               " cannot hold a line break: '" + EscapeField(args[i]) + "'";
      return false;
    }
  }
  if (!options->timeoutGiven) options->timeoutSeconds = command.defaultTimeout;
  return true;
}

bool IsSeparator(char c) { return c == ',' || c == ' ' || c == '\t'; }

// A word of digits and points only is meant as a dotted IPv4 address.
bool LooksDotted(const std::string& word) {
  return word.find_first_not_of("0123456789.") == std::string::npos;
}

bool IsDottedIPv4(const std::string& word) {
  int parts = 0;
  std::string::size_type start = 0;
  for (;;) {
    std::string::size_type dot = word.find('.', start);
    std::string part =
        word.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    long value = 0;
    if (part.size() > 3 || !ParseCount(part.c_str(), 0, 255, &value)) return false;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

}  // namespace

const char* DefaultName(Command command) {
  const CommandInfo* info = Info(command);
  return info ? info->defaultName : "zarn";
}

const char* HelpText(Command command) {
  const CommandInfo* info = Info(command);
  return info ? info->help : kOverviewHelp;
}

std::string VersionText() { return std::string("zarn ") + ZARN_VERSION + "\n"; }

bool CheckDomain(const std::string& domain, std::string* error) {
  std::string::size_type colon = domain.rfind(':');
  if (colon == std::string::npos) {
    *error = "bus domain '" + EscapeField(domain) + "' has no ':PORT' (e.g. 127.255.255.255:2010)";
    return false;
  }
  long port = 0;
  if (!ParseCount(domain.c_str() + colon + 1, 1, 65535, &port)) {
    *error =
        "bus domain '" + EscapeField(domain) + "' needs a port from 1 to 65535 after its last ':'";
    return false;
  }
  return true;
}

bool CheckDomainAddresses(const std::string& domain, bool (*resolves)(const std::string& host),
                          std::string* error) {
  std::string::size_type colon = domain.rfind(':');
  std::string addresses = domain.substr(0, colon == std::string::npos ? domain.size() : colon);
  if (addresses.empty()) return true;  // the default address
  bool any = false;
  std::string::size_type i = 0;
  while (i < addresses.size()) {
    if (IsSeparator(addresses[i])) {
      ++i;
      continue;
    }
    std::string::size_type end = i;
    while (end < addresses.size() && !IsSeparator(addresses[end])) ++end;
    std::string word = addresses.substr(i, end - i);
    i = end;
    any = true;
    if (LooksDotted(word)) {
      if (!IsDottedIPv4(word)) {
        *error = "bus domain '" + EscapeField(domain) + "': '" + EscapeField(word) +
                 "' is not an IPv4 address (four numbers from 0 to 255)";
        return false;
      }
    } else if (!resolves(word)) {
      *error = "bus domain '" + EscapeField(domain) + "': '" + EscapeField(word) +
               "' is neither an IPv4 address nor a host name that resolves";
      return false;
    }
  }
  if (!any) {
    *error = "bus domain '" + EscapeField(domain) +
             "' holds separators but no address before ':PORT' (write ':PORT' alone for the "
             "default address)";
    return false;
  }
  return true;
}

bool ParseCommandLine(int argc, const char* const* argv, ToolOptions* options, std::string* error) {
  *options = ToolOptions();
  if (argc < 2) {
    *error = "no command given (try 'zarn --help')";
    return false;
  }
  const std::string first = argv[1];
  if (first == "-h" || first == "--help" || first == "help") {
    options->help = true;
    return true;
  }
  if (first == "--version" || first == "version") {
    options->version = true;
    return true;
  }
  const CommandInfo* command = nullptr;
  for (const auto& c : kCommands)
    if (first == c.word) command = &c;
  if (!command) {
    *error = "unknown command '" + EscapeField(first) + "' (try 'zarn --help')";
    return false;
  }
  options->command = command->command;
  bool optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    const char* word = argv[i];
    if (optionsEnded || word[0] != '-' || word[1] == '\0') {
      options->arguments.emplace_back(word);
    } else if (std::strcmp(word, "--") == 0) {
      optionsEnded = true;
    } else if (!ParseOption(argc, argv, &i, *command, options, error)) {
      return false;
    }
  }
  if (options->help || options->version) return true;
  if (!CheckArguments(*command, options, error)) return false;
  if (options->name.empty()) options->name = command->defaultName;
  return true;
}

}  // namespace zarn_tool
