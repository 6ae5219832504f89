#include "client/VantroOptions.h"

#include <cstdio>
#include <cstring>

namespace vantro {

const char kHelpTitle[] = "Vantro 1.1 Help";
const char kHelpText[] =
    "Parameters\n"
    "\t -r : [r]egexp \"regular expression\"\n"
    "\t -b : [b]us address ip_adress:port\n"
    "\t -h : [h]elp\n"
    "\t -d : [d]elay between key events, in ms (default 0)\n"
    "\t --refuse-die : keep running when a peer asks vantro to end\n"
    "Keys (blank-separated tokens)\n"
    "\t -c : the character c (UTF-8; capitals and digits with Shift)\n"
    "\t *c : Ctrl+c\t +c : Alt+c\n"
    "\t /r /b /s /t : Return, Backspace, Space, Tab\n"
    "\t /NAME */NAME +/NAME : the key NAME alone, with Ctrl, with Alt:\n"
    "\t\tEscape Up Down Left Right Home End PageUp PageDown Delete Insert F1..F12";
#ifndef ZARN_VERSION
#error "ZARN_VERSION must be defined by the build (the project's version)"
#endif
const char kVersionText[] = "vantro " ZARN_VERSION;
const char kDefaultBusAddress[] = "127.255.255.255:2010";
const char kDefaultTargetClass[] = "notepad";

VantroOptions::VantroOptions() {
  busAddress[0] = '\0';
  classPrefix[0] = '\0';
  std::snprintf(targetClass, sizeof targetClass, "%s", kDefaultTargetClass);
}

namespace {

// A piece of the command line.
struct Span {
  const char* begin = nullptr;
  size_t length = 0;
  bool Is(const char* text) const {
    return begin != nullptr && std::strlen(text) == length && std::memcmp(begin, text, length) == 0;
  }
};

// The word starting at or after *pos; advances *pos past it. Empty span at
// the end of the line.
Span NextWord(const char** pos) {
  const char* p = *pos;
  while (*p == ' ') ++p;
  Span word;
  if (*p == '\0') {
    *pos = p;
    return word;
  }
  word.begin = p;
  while (*p != '\0' && *p != ' ') ++p;
  word.length = static_cast<size_t>(p - word.begin);
  *pos = p;
  return word;
}

// Copies a value into a setting of capacity max characters, or refuses it.
void Store(const Span& value, char* setting, size_t max, const char* option, const char* what,
           std::vector<std::string>* complaints) {
  if (value.length > max) {
    complaints->push_back(std::string("vantro: ") + option + " value of " +
                          std::to_string(value.length) + " characters refused (" + what +
                          " holds at most " + std::to_string(max) + "); keeping \"" + setting +
                          "\"");
    return;
  }
  std::memcpy(setting, value.begin, value.length);
  setting[value.length] = '\0';
}

// Reads a delay in milliseconds, digits only, at most kMaxKeyDelayMs.
void StoreDelay(const Span& value, VantroOptions* options) {
  unsigned long ms = 0;
  bool ok = value.length > 0 && value.length <= 6;
  for (size_t i = 0; ok && i < value.length; ++i) {
    ok = value.begin[i] >= '0' && value.begin[i] <= '9';
    ms = ms * 10 + static_cast<unsigned long>(value.begin[i] - '0');
  }
  if (!ok || ms > static_cast<unsigned long>(VantroOptions::kMaxKeyDelayMs)) {
    options->complaints.push_back("vantro: -d value \"" + std::string(value.begin, value.length) +
                                  "\" refused (milliseconds from 0 to " +
                                  std::to_string(VantroOptions::kMaxKeyDelayMs) + "); keeping " +
                                  std::to_string(options->keyDelayMs));
    return;
  }
  options->keyDelayMs = static_cast<unsigned>(ms);
}

}  // namespace

VantroOptions ParseCommandLine(const char* commandLine) {
  VantroOptions options;
  const char* pos = commandLine != nullptr ? commandLine : "";
  for (;;) {
    Span word = NextWord(&pos);
    if (word.begin == nullptr) break;
    if (word.Is("-b")) {
      Span value = NextWord(&pos);
      if (value.begin != nullptr) {
        Store(value, options.busAddress, VantroOptions::kMaxBusAddress, "-b", "the bus address",
              &options.complaints);
        word = value;
      }
    }
    if (word.Is("-r")) {
      Span value = NextWord(&pos);
      if (value.begin != nullptr) {
        Store(value, options.classPrefix, VantroOptions::kMaxClassPrefix, "-r", "the class prefix",
              &options.complaints);
        word = value;
      }
    }
    if (word.Is("-appli")) {
      const char* after = word.begin + word.length;
      // The value starts right after the one blank that ends the word.
      if (*after == ' ' && after[1] != '\0') {
        const char* v = after + 1;
        while (*v == '"') ++v;
        const char* quote = std::strchr(v, '"');
        Span value;
        value.begin = v;
        value.length = quote != nullptr ? static_cast<size_t>(quote - v) : std::strlen(v);
        pos = quote != nullptr ? quote + 1 : v + value.length;
        Store(value, options.targetClass, VantroOptions::kMaxTargetClass, "-appli",
              "the target class", &options.complaints);
        word = value;
      }
    }
    if (word.Is("-d")) {
      Span value = NextWord(&pos);
      if (value.begin != nullptr) {
        StoreDelay(value, &options);
        word = value;
      }
    }
    if (word.Is("--refuse-die")) options.refuseDie = true;
    if (word.Is("-h")) {
      options.help = true;
      break;
    }
    if (word.Is("--version")) {
      options.version = true;
      break;
    }
  }
  return options;
}

std::string CommandLineFromArgs(int argc, const char* const* argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr || argv[i][0] == '\0') continue;
    if (!line.empty()) line += ' ';
    const bool quote = std::strchr(argv[i], ' ') != nullptr;
    if (quote) line += '"';
    line += argv[i];
    if (quote) line += '"';
  }
  return line;
}

}  // namespace vantro
