// VantroOptions: vantro's settings and the reading of its command line.
#pragma once

#include <string>
#include <vector>

namespace vantro {

// kHelpTitle, kHelpText: the help box's title and text (lines joined by LF,
// no LF at the end): the options, then the key tokens.
extern const char kHelpTitle[];
extern const char kHelpText[];
// kVersionText: "vantro VERSION" (no LF), the project's version.
extern const char kVersionText[];

extern const char kDefaultBusAddress[];   // "127.255.255.255:2010"
extern const char kDefaultTargetClass[];  // "notepad"

// VantroOptions: the settings, defaults in place after construction.
struct VantroOptions {
  static const int kMaxBusAddress = 49;   // characters the client holds
  static const int kMaxClassPrefix = 35;  // so the pattern fits 60 bytes
  static const int kMaxTargetClass = 99;  // the key handler's limit
  static const int kMaxKeyDelayMs = 10000;

  VantroOptions();

  char busAddress[kMaxBusAddress + 1];    // empty: not given (ZARNBUS, else the default)
  char classPrefix[kMaxClassPrefix + 1];  // empty: the default pattern
  char targetClass[kMaxTargetClass + 1];
  unsigned keyDelayMs = 0;  // -d: pause between key events
  bool refuseDie = false;   // --refuse-die: a peer's Die does not end vantro
  bool help = false;        // -h was seen: show the help and end with 0
  bool version = false;     // --version was seen: show kVersionText and end with 0
  // complaints: one line of text (no LF) per refused value, for the user.
  std::vector<std::string> complaints;
};

// ParseCommandLine: reads a command line (the text after the program name).
// Words are separated by runs of blanks and options match only exactly:
//   -b WORD     bus address
//   -r WORD     class prefix
//   -appli TEXT target class: TEXT starts right after the blank ending
//               -appli, leading double quotes skipped, and runs to the next
//               double quote (parsing goes on after it) or the line's end
//   -d MS       pause between key events, 0 to 10000 milliseconds
//   --refuse-die  keep running when a peer sends Die
//   -h          help; the walk stops there
//   --version   the version; the walk stops there
// An option's value becomes the current word, so the later checks see it
// too ("-b -h" stores -h as bus address, then asks for help). An option
// missing its value is ignored; a value too long for its setting is refused
// with a complaint and the default kept. Other words are ignored. Null reads
// as empty. Pure function, any thread.
VantroOptions ParseCommandLine(const char* commandLine);

// CommandLineFromArgs: the command line of argv[1..argc-1] joined by
// blanks, an argument holding a blank put in double quotes (so that
// `vantro -appli "My Class"` reads as it would on Windows), empty
// arguments left out.
std::string CommandLineFromArgs(int argc, const char* const* argv);

}  // namespace vantro
