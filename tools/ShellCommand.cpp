#include "tools/ShellCommand.h"

#include <climits>

#include "tools/ToolText.h"

namespace zarn_tool {

namespace {

const char kShellHelp[] =
    "Lines you type are published as messages. Commands:\n"
    "  :bind PATTERN            bind a pattern; prints its binding number\n"
    "  :unbind N                remove binding number N\n"
    "  :peers                   list connected peers: #N, name, host, port\n"
    "  :direct PEER ID TEXT     send a direct message to PEER\n"
    "  :die PEER                ask PEER to end\n"
    "  :send TEXT               publish TEXT even if it starts with ':'\n"
    "  :help                    show this list\n"
    "  :quit                    leave (so do Ctrl+D and Ctrl+C)\n"
    "PEER is a name that only one connected peer has, NAME@HOST:PORT, or #N\n"
    "from :peers.\n";

// Takes the next blank-separated word off rest.
std::string NextWord(std::string* rest) {
  std::string::size_type start = rest->find_first_not_of(' ');
  if (start == std::string::npos) {
    rest->clear();
    return std::string();
  }
  std::string::size_type end = rest->find(' ', start);
  std::string word =
      rest->substr(start, end == std::string::npos ? std::string::npos : end - start);
  *rest = end == std::string::npos ? std::string() : rest->substr(end + 1);
  return word;
}

ShellCommand Error(const std::string& text) {
  ShellCommand c;
  c.kind = ShellCommand::kError;
  c.text = text;
  return c;
}

bool ParseId(const std::string& word, int* id) {
  long value = 0;
  bool negative = !word.empty() && word[0] == '-';
  if (!ParseCount(word.c_str() + (negative ? 1 : 0), 0, INT_MAX, &value)) return false;
  *id = static_cast<int>(negative ? -value : value);
  return true;
}

}  // namespace

ShellCommand ParseShellLine(const std::string& input) {
  std::string line = input;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ShellCommand c;
  if (line.find_first_not_of(' ') == std::string::npos) return c;
  if (line[0] != ':') {
    c.kind = ShellCommand::kPublish;
    c.text = line;
    return c;
  }
  std::string rest = line.substr(1);
  std::string word = NextWord(&rest);
  if (word == "send" || word == "bind") {
    // The text is everything after the one blank that ends the word, so
    // leading and inner blanks of a message or pattern are kept.
    std::string::size_type start = line.find(word) + word.size();
    if (start < line.size()) ++start;
    c.text = line.substr(start);
    bool send = word == "send";
    if (c.text.empty()) return Error(send ? ":send needs a TEXT" : ":bind needs a PATTERN");
    c.kind = send ? ShellCommand::kPublish : ShellCommand::kBind;
    return c;
  }
  if (word == "unbind") {
    std::string id = NextWord(&rest);
    if (id.empty() || !NextWord(&rest).empty() || !ParseId(id, &c.id) || c.id < 0)
      return Error(":unbind needs one binding number, e.g. :unbind 0");
    c.kind = ShellCommand::kUnbind;
    return c;
  }
  if (word == "direct") {
    c.peer = NextWord(&rest);
    std::string id = NextWord(&rest);
    if (c.peer.empty() || id.empty() || !ParseId(id, &c.id))
      return Error(":direct needs PEER ID TEXT, e.g. :direct Monitor 17 reload");
    c.kind = ShellCommand::kDirect;
    c.text = rest;
    return c;
  }
  if (word == "die") {
    c.peer = NextWord(&rest);
    if (c.peer.empty() || !NextWord(&rest).empty()) return Error(":die needs one PEER name");
    c.kind = ShellCommand::kDie;
    return c;
  }
  bool noArguments = NextWord(&rest).empty();
  if (word == "peers" && noArguments) {
    c.kind = ShellCommand::kPeers;
    return c;
  }
  if (word == "help" && noArguments) {
    c.kind = ShellCommand::kHelp;
    return c;
  }
  if (word == "quit" && noArguments) {
    c.kind = ShellCommand::kQuit;
    return c;
  }
  if (word == "peers" || word == "help" || word == "quit")
    return Error(":" + word + " takes no argument");
  return Error("unknown command ':" + EscapeField(word) + "' (type :help)");
}

const char* ShellHelpText() { return kShellHelp; }

}  // namespace zarn_tool
