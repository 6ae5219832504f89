// Test helper: patterns that keep a choice open for every character of the
// subject, on subjects as long as the bus's longest message (4095 bytes).
// Each is a legitimate match.
#pragma once

#include <string>
#include <vector>

namespace regexp_test {

struct DepthCase {
  std::string pattern;
  std::string subject;
};

inline std::string RepeatTo(const std::string& unit, size_t length) {
  std::string s;
  while (s.size() < length) s += unit;
  s.resize(length);
  return s;
}

inline std::vector<DepthCase> DepthCases() {
  constexpr size_t kLongest = 4095;
  return {
      {"(a|b)*", RepeatTo("ab", kLongest)},
      {"(a|b)*", RepeatTo("abba", kLongest - 1) + "c"},
      {"(a|b)*c", RepeatTo("ab", kLongest - 1) + "c"},
      {"^(a|b|c)*$", RepeatTo("abc", kLongest)},
      {"^(a|b|c)*$", RepeatTo("cba", kLongest)},
      {"(.)*x", RepeatTo("yz", kLongest - 1) + "x"},
      {"(.)*x", "x" + RepeatTo("yz", kLongest - 1)},  // gives back all the way
      {"^(x|y|z)+$", RepeatTo("xyzzy", kLongest)},
      {"(ab|cd)*", RepeatTo("abcd", kLongest)},
      {"(ab|cd)*", RepeatTo("cdab", kLongest - 1) + "e"},
      {"([a-z]|x)*$", RepeatTo("xy", kLongest)},
      {"^((a|b)(c|d))*$", RepeatTo("acbdadbc", kLongest - 3)},
      {"^([a-z]+ ?)*$", RepeatTo("lorem ipsum dolor sit amet ", kLongest)},
      {"^(a|b)*(a|b)$", RepeatTo("ba", kLongest)},
      // Choices that consume nothing stay open too: many per character.
      {"((|x)(|x)(|x)(|x)(|x)(|x)(|x)(|x)a)*$", std::string(kLongest, 'a')},
  };
}

}  // namespace regexp_test
