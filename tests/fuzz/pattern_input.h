// What the two pattern targets (regexp, captures) share: how an input is
// read as a pattern and a subject, and the count of matches the engine
// abandoned, told by its trace line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/trace.h"

namespace zarn_fuzz {

// PatternInput: the input up to its first NUL is the pattern, the rest the
// subject (empty when the input has no NUL). Each text sits NUL-terminated
// in a buffer of exactly its size, so that a read past its end is caught.
struct PatternInput {
  std::vector<char> pattern;
  std::vector<char> subject;
};

inline PatternInput SplitPatternInput(const std::uint8_t* data, std::size_t size) {
  const char* input = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(input, '\0', size);
  const std::size_t patternLength = nul ? static_cast<const char*>(nul) - input : size;
  PatternInput split;
  split.pattern.assign(input, input + patternLength);
  split.pattern.push_back('\0');
  if (nul) split.subject.assign(input + patternLength + 1, input + size);
  split.subject.push_back('\0');
  return split;
}

// AbandonedMatches: how many "regexec: match abandoned" lines the engine
// has traced since the first call, which takes the trace sink.
inline int AbandonedMatches() {
  static int abandoned = 0;
  static const bool sinkSet = (ZarnSetTraceSink(
                                   [](const char* text, void*) {
                                     static const char kAbandoned[] = "regexec: match abandoned";
                                     if (std::strncmp(text, kAbandoned, sizeof kAbandoned - 1) == 0)
                                       ++abandoned;
                                   },
                                   nullptr),
                               true);
  (void)sinkSet;
  return abandoned;
}

}  // namespace zarn_fuzz
