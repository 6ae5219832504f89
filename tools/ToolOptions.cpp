#include "tools/ToolOptions.h"

#include <cstring>

#include "tools/ToolText.h"

namespace zarn_tool {

namespace {

const char kOverviewHelp[] =
    "Usage: zarn COMMAND [OPTIONS] [ARGUMENTS]\n"
    "Watch, poke and script a Zarn bus from a shell.\n"
    "\n"
    "Commands:\n"
    "  listen PATTERN...   print every message that matches a pattern\n"
    "  send MESSAGE...     publish messages once peers have connected\n"
    "  shell               publish typed lines; bind, list peers, send direct\n"
    "                      messages and die requests interactively\n"
    "\n"
    "Options common to every command:\n"
    "  -b, --bus DOMAIN    bus domain ADDRESSES:PORT, e.g. 127.255.255.255:2010\n"
    "                      (default: $ZARNBUS, else 127.255.255.255:2010)\n"
    "  -n, --name NAME     application name announced to the peers\n"
    "  -h, --help          show the help of the command and exit\n"
    "\n"
    "Run 'zarn COMMAND --help' for the details and exit codes of a command.\n";

const char kListenHelp[] =
    "Usage: zarn listen [-b DOMAIN] [-n NAME] PATTERN...\n"
    "Joins the bus, binds each PATTERN (numbered from 0 in the order given)\n"
    "and prints one line per received message on standard output:\n"
    "  PEER<TAB>BINDING<TAB>CAPTURE1<TAB>CAPTURE2...\n"
    "Backslash, TAB, LF and CR print as \\\\ \\t \\n \\r, other non-printing\n"
    "bytes as \\xHH. Peers connecting and disconnecting are reported on\n"
    "standard error. Ends on Ctrl+C, SIGTERM, end of standard input, a die\n"
    "request from a peer, or once its output is no longer read.\n"
    "\n"
    "  -b, --bus DOMAIN    bus domain (default: $ZARNBUS, else 127.255.255.255:2010)\n"
    "  -n, --name NAME     application name (default: zarn-listen)\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "Exit codes: 0 ended normally; 3 bad command line or pattern;\n"
    "4 the bus could not open its listening socket.\n";

const char kSendHelp[] =
    "Usage: zarn send [-b DOMAIN] [-n NAME] [--peers N] [--timeout S] MESSAGE...\n"
    "Joins the bus, waits until N peers have connected or S seconds have\n"
    "passed, publishes each MESSAGE in order and prints how many Msg lines\n"
    "went out. A MESSAGE of '-' publishes each line read from standard\n"
    "input (empty lines are skipped). After a time-out the messages are\n"
    "still published to the peers that did connect.\n"
    "\n"
    "  -b, --bus DOMAIN    bus domain (default: $ZARNBUS, else 127.255.255.255:2010)\n"
    "  -n, --name NAME     application name (default: zarn-send)\n"
    "      --peers N       peers to wait for (default 1; 0 does not wait)\n"
    "      --timeout S     seconds to wait for them (default 5; may be 0.5)\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "Exit codes: 0 at least one Msg line went out; 1 none went out (also\n"
    "when interrupted before publishing);"
    " 2 fewer than N peers connected in time;\n3 bad command line;"
    " 4 the bus could not open its listening socket.\n";

const char kShellHelp[] =
    "Usage: zarn shell [-b DOMAIN] [-n NAME]\n"
    "Joins the bus and reads lines: a line is published as a message, unless\n"
    "it is a command (type :help inside the shell for the list). Received\n"
    "messages print as with 'zarn listen'. Ends on :quit, Ctrl+D or Ctrl+C.\n"
    "\n"
    "  -b, --bus DOMAIN    bus domain (default: $ZARNBUS, else 127.255.255.255:2010)\n"
    "  -n, --name NAME     application name (default: zarn-shell)\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "Exit codes: 0 ended normally; 3 bad command line;\n"
    "4 the bus could not open its listening socket.\n";

const char* CommandWord(Command command) {
  switch (command) {
    case Command::kListen:
      return "listen";
    case Command::kSend:
      return "send";
    case Command::kShell:
      return "shell";
    case Command::kNone:
      break;
  }
  return "";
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

}  // namespace

const char* DefaultName(Command command) {
  switch (command) {
    case Command::kListen:
      return "zarn-listen";
    case Command::kSend:
      return "zarn-send";
    case Command::kShell:
      return "zarn-shell";
    case Command::kNone:
      break;
  }
  return "zarn";
}

const char* HelpText(Command command) {
  switch (command) {
    case Command::kListen:
      return kListenHelp;
    case Command::kSend:
      return kSendHelp;
    case Command::kShell:
      return kShellHelp;
    case Command::kNone:
      break;
  }
  return kOverviewHelp;
}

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

bool ParseCommandLine(int argc, const char* const* argv, ToolOptions* options, std::string* error) {
  *options = ToolOptions();
  if (argc < 2) {
    *error = "no command given (try 'zarn --help')";
    return false;
  }
  std::string first = argv[1];
  if (first == "-h" || first == "--help" || first == "help") {
    options->help = true;
    return true;
  }
  if (first == "listen") {
    options->command = Command::kListen;
  } else if (first == "send") {
    options->command = Command::kSend;
  } else if (first == "shell") {
    options->command = Command::kShell;
  } else {
    *error = "unknown command '" + EscapeField(first) + "' (try 'zarn --help')";
    return false;
  }
  const std::string form = std::string("zarn ") + CommandWord(options->command);

  bool optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    const char* word = argv[i];
    bool isOption = !optionsEnded && word[0] == '-' && word[1] != '\0';
    if (!isOption) {
      options->arguments.emplace_back(word);
      continue;
    }
    if (std::strcmp(word, "--") == 0) {
      optionsEnded = true;
      continue;
    }
    const char* inlineValue = nullptr;
    std::string option = SplitLong(word, &inlineValue);
    bool takesValue =
        option == "-b" || option == "--bus" || option == "-n" || option == "--name" ||
        (options->command == Command::kSend && (option == "--peers" || option == "--timeout"));
    if (option == "-h" || option == "--help") {
      if (inlineValue) {
        *error = "option '" + option + "' takes no value";
        return false;
      }
      options->help = true;
      continue;
    }
    if (!takesValue) {
      *error = "unknown option '" + EscapeField(word) + "' for '" + form + "' (try '" + form +
               " --help')";
      return false;
    }
    const char* value = inlineValue;
    if (!value) {
      if (i + 1 >= argc) {
        *error = "option '" + option + "' needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (option == "-b" || option == "--bus") {
      if (!CheckDomain(value, error)) return false;
      options->domain = value;
    } else if (option == "-n" || option == "--name") {
      if (!*value || HasLineBreak(value)) {
        *error = "the application name must be a non-empty text without line breaks";
        return false;
      }
      options->name = value;
    } else if (option == "--peers") {
      if (!ParseCount(value, 0, 100000, &options->peers)) {
        *error = "--peers needs a whole number from 0 to 100000, not '" + EscapeField(value) + "'";
        return false;
      }
    } else {  // --timeout
      if (!ParseSeconds(value, &options->timeoutSeconds)) {
        *error =
            "--timeout needs a number of seconds from 0 to 86400, not '" + EscapeField(value) + "'";
        return false;
      }
    }
  }
  if (options->help) return true;

  switch (options->command) {
    case Command::kListen:
      if (options->arguments.empty()) {
        *error = "'zarn listen' needs at least one PATTERN (try 'zarn listen --help')";
        return false;
      }
      break;
    case Command::kSend: {
      if (options->arguments.empty()) {
        *error = "'zarn send' needs at least one MESSAGE or '-' (try 'zarn send --help')";
        return false;
      }
      int dashes = 0;
      for (const auto& a : options->arguments)
        if (a == "-") ++dashes;
      if (dashes > 1) {
        *error = "'-' (read standard input) may be given only once";
        return false;
      }
      options->readStdin = dashes == 1;
      break;
    }
    case Command::kShell:
      if (!options->arguments.empty()) {
        *error = "'zarn shell' takes no arguments, got '" + EscapeField(options->arguments[0]) +
                 "' (try 'zarn shell --help')";
        return false;
      }
      break;
    case Command::kNone:
      break;
  }
  for (const auto& a : options->arguments) {
    if (HasLineBreak(a)) {
      *error = std::string(options->command == Command::kListen ? "a pattern" : "a message") +
               " cannot hold a line break: '" + EscapeField(a) + "'";
      return false;
    }
  }
  if (options->name.empty()) options->name = DefaultName(options->command);
  return true;
}

}  // namespace zarn_tool
