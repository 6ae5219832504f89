// The line language of `zarn shell`: a typed line is either a message to
// publish or a command starting with ':'. Parsing is pure.
#pragma once

#include <string>

namespace zarn_tool {

// ShellCommand: one parsed line.
struct ShellCommand {
  enum Kind {
    kEmpty,    // blank line: nothing to do
    kPublish,  // text: publish it
    kBind,     // text: the pattern
    kUnbind,   // id: the binding number
    kPeers,    // list the connected peers with their hosts
    kDirect,   // peer, id, text: send a direct message (peer as the user wrote it:
               // a name, NAME@HOST:PORT or #N)
    kDie,      // peer: send a die request
    kHelp,
    kQuit,
    kError,  // text: what is wrong with the line
  };
  Kind kind = kEmpty;
  std::string text;
  std::string peer;
  int id = 0;
};

// ParseShellLine: line without its LF (a trailing CR is dropped). Lines not
// starting with ':' are published as they are; ":send TEXT" publishes a
// text that itself starts with ':'.
ShellCommand ParseShellLine(const std::string& line);

// ShellHelpText: the list of commands printed by :help.
const char* ShellHelpText();

}  // namespace zarn_tool
