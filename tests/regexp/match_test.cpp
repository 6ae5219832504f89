// The matcher: results, groups and the group count rule, the filters, the
// entry errors and damaged programs.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "regexp/Regexp.h"
#include "regexp/RegexpProgram.h"
#include "support/trace_capture.h"

using namespace zarn_regexp;

namespace {

// "-" in a group list: the group took no part.
const char* const kUnset = "-";

struct MatchCase {
  const char* pattern;
  bool ignoreCase;
  const char* subject;
  bool matched;
  int at;                          // offset of the whole match in the subject
  int count;                       // GetGroupCount()
  std::vector<const char*> slots;  // slot 0 (whole match), then groups 1, 2, ...
};

const MatchCase kCases[] = {
    // Empty matches and anchors.
    {"", false, "", true, 0, 0, {""}},
    {"", false, "abc", true, 0, 0, {""}},
    {"x*", false, "abc", true, 0, 0, {""}},
    {"$", false, "abc", true, 3, 0, {""}},
    {"$", false, "", true, 0, 0, {""}},
    {"^", false, "abc", true, 0, 0, {""}},
    {"^b", false, "ab", false, 0, -1, {}},
    {"^ab", false, "ab", true, 0, 0, {"ab"}},
    {"b$", false, "abc", false, 0, -1, {}},
    {"c$", false, "abc", true, 2, 0, {"c"}},
    {"a^b", false, "ab", false, 0, -1, {}},  // ^ means the start wherever it stands
    {"a|^b", false, "ba", true, 0, 0, {"b"}},
    {"a$|b", false, "ab", true, 1, 0, {"b"}},
    {"b", false, "abc", true, 1, 0, {"b"}},
    {"abc", false, "abd", false, 0, -1, {}},
    {"abc", false, "ab", false, 0, -1, {}},
    // Greedy repetition that gives back, and the first success winning.
    {"a*a", false, "aaa", true, 0, 0, {"aaa"}},
    {"a+b", false, "xaaab", true, 1, 0, {"aaab"}},
    {"a+", false, "bbb", false, 0, -1, {}},
    {"ab?c", false, "ac abc", true, 0, 0, {"ac"}},
    {"(.*)x", false, "axbxc", true, 0, 1, {"axbx", "axb"}},
    {".*", false, "line\nnext", true, 0, 0, {"line\nnext"}},  // . takes a newline too
    {"a.c", false, "ac", false, 0, -1, {}},
    {"[^x]*", false, "abx", true, 0, 0, {"ab"}},
    // Alternation order: the first alternative that leads to success wins.
    {"a|ab", false, "ab", true, 0, 0, {"a"}},
    {"ab|a", false, "ab", true, 0, 0, {"ab"}},
    {"a|", false, "b", true, 0, 0, {""}},
    {"|a", false, "a", true, 0, 0, {""}},
    {"(|a)b", false, "ab", true, 0, 1, {"ab", "a"}},
    {"x(a|b|c)y", false, "xcy", true, 0, 1, {"xcy", "c"}},
    {"(a|ab)(c|bcd)(d*)", false, "abcd", true, 0, 3, {"abcd", "a", "bcd", ""}},
    // Groups and the group count rule.
    {"(a|b)*", false, "ab", true, 0, 1, {"ab", "b"}},
    {"(a)|(b)", false, "b", true, 0, 0, {"b", kUnset, "b"}},
    {"(a)(b)?", false, "a", true, 0, 1, {"a", "a", kUnset}},
    {"(a)?(b)", false, "b", true, 0, 0, {"b", kUnset, "b"}},
    {"(x*)y", false, "y", true, 0, 1, {"y", ""}},  // an empty group took part
    {"((a)(b(c)))", false, "abc", true, 0, 4, {"abc", "abc", "a", "bc", "c"}},
    {"(ab)+", false, "ababx", true, 0, 1, {"abab", "ab"}},
    {"((a)|b)+", false, "ab", true, 0, 2, {"ab", "b", "a"}},
    {"(a)*b", false, "b", true, 0, 0, {"b", kUnset}},
    {"(a(b)?)+", false, "aba", true, 0, 2, {"aba", "a", "b"}},
    {"abc", false, "xabcx", true, 1, 0, {"abc"}},
    // Word boundaries: letters, digits and _ are word characters.
    {"\\<ab", false, "x ab", true, 2, 0, {"ab"}},
    {"\\<ab", false, "xab", false, 0, -1, {}},
    {"\\<ab", false, "ab", true, 0, 0, {"ab"}},
    {"\\<ab", false, "x_ab", false, 0, -1, {}},
    {"\\<ab", false, "1ab", false, 0, -1, {}},
    {"\\<ab",
     false,
     "\xe9"
     "ab",
     true,
     1,
     0,
     {"ab"}},
    {"\\<_1", false, "x _1", true, 2, 0, {"_1"}},
    {"ab\\>", false, "ab c", true, 0, 0, {"ab"}},
    {"ab\\>", false, "ab", true, 0, 0, {"ab"}},
    {"ab\\>", false, "abc", false, 0, -1, {}},
    {"ab\\>", false, "ab9", false, 0, -1, {}},
    {"ab\\>", false, "ab\xe9", true, 0, 0, {"ab"}},
    {"\\<", false, "  x", true, 2, 0, {""}},
    // Sets and ranges.
    {"[a-c-e]+", false, "xxdeaf", true, 2, 0, {"dea"}},
    {"[]]", false, "a]", true, 1, 0, {"]"}},
    {"[a-]+", false, "x-a-", true, 1, 0, {"-a-"}},
    {"[^a-z]+", false, "abC1d", true, 2, 0, {"C1"}},
    {"[^]a]", false, "]a!", true, 2, 0, {"!"}},
    {"[0-9]+", false, "ab", false, 0, -1, {}},
    {"[\xe0-\xef]", false, "a\xe5", true, 1, 0, {"\xe5"}},
    {"x{2}", false, "x{2}", true, 0, 0, {"x{2}"}},
    {"x{2}", false, "xx", false, 0, -1, {}},
    // Literal runs before an operator, and escapes.
    {"abc*", false, "abcc", true, 0, 0, {"abcc"}},
    {"abc*", false, "ab", true, 0, 0, {"ab"}},
    {"abc+", false, "ab", false, 0, -1, {}},
    {"abc?d", false, "abd", true, 0, 0, {"abd"}},
    {"\\.*", false, "..a", true, 0, 0, {".."}},
    {"a\\*", false, "a*", true, 0, 0, {"a*"}},
    {"a\\*", false, "aa", false, 0, -1, {}},
    {"a\\.*b", false, "a...b", true, 0, 0, {"a...b"}},
    {"a\\.*b", false, "axb", false, 0, -1, {}},
    {"\\n", false, "n", true, 0, 0, {"n"}},
    {"a\nb", false, "a\nb", true, 0, 0, {"a\nb"}},
    // Byte-exact unless compiled with ignoreCase.
    {"A", false, "a", false, 0, -1, {}},
    {"A", true, "a", true, 0, 0, {"a"}},
    {"Ok.*", true, "ok then", true, 0, 0, {"ok then"}},
    {"ab[c]", true, "ABc", true, 0, 0, {"ABc"}},
    {"ab[c]", true, "ABC", false, 0, -1, {}},
    {"VANTRO appli=(.*)", true, "vantro APPLI=x", true, 0, 1, {"vantro APPLI=x", "x"}},
    // The bus's own patterns.
    {"^traffic update (.*) (.*)",
     false,
     "traffic update 12 34 56",
     true,
     0,
     2,
     {"traffic update 12 34 56", "12 34", "56"}},
    {"vantro appli=(.*) string=(.*)",
     false,
     "vantro appli=Notepad string=-h -i /r",
     true,
     0,
     2,
     {"vantro appli=Notepad string=-h -i /r", "Notepad", "-h -i /r"}},
    {"vantro appli=(.*) string=(.*)",
     false,
     "xx vantro appli=A string=",
     true,
     3,
     2,
     {"vantro appli=A string=", "A", ""}},
    // The mustContain filter does not change results.
    {"a*bcd", false, "xxbc", false, 0, -1, {}},
    {"a*bcd", false, "xxbcd", true, 2, 0, {"bcd"}},
};

}  // namespace

TEST(RegexpMatch, Table) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("pattern '") + c.pattern + "' subject '" + c.subject + "'");
    Regexp r(c.pattern, c.ignoreCase);
    ASSERT_TRUE(r.IsCompiled()) << r.GetError();
    zarn_test::TraceCapture capture;
    ASSERT_EQ(r.Match(c.subject), c.matched);
    EXPECT_EQ(r.GetGroupCount(), c.count);
    EXPECT_EQ(r.GetError(), "");
    EXPECT_TRUE(capture.Lines().empty());
    if (!c.matched) continue;
    EXPECT_EQ(r.GetGroupStart(0), c.subject + c.at);
    for (size_t n = 0; n < c.slots.size(); ++n) {
      int slot = static_cast<int>(n);
      if (std::string(c.slots[n]) == kUnset) {
        EXPECT_EQ(r.GetGroupStart(slot), nullptr) << "group " << n;
        EXPECT_EQ(r.GetGroupLength(slot), 0) << "group " << n;
        EXPECT_EQ(r.GetGroup(slot), "") << "group " << n;
      } else {
        EXPECT_EQ(r.GetGroup(slot), c.slots[n]) << "group " << n;
        EXPECT_EQ(r.GetGroupLength(slot), static_cast<int>(std::string(c.slots[n]).size()));
        ASSERT_NE(r.GetGroupStart(slot), nullptr) << "group " << n;
        // The zero-copy view points into the subject itself.
        EXPECT_GE(r.GetGroupStart(slot), c.subject);
        EXPECT_EQ(std::string(r.GetGroupStart(slot), r.GetGroupLength(slot)), c.slots[n]);
      }
    }
  }
}

TEST(RegexpMatch, ThirtyNineGroups) {
  // Each group captures a character of its own, so a group read through the
  // wrong slot shows.
  const std::string chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM";
  ASSERT_EQ(chars.size(), 39u);
  std::string pattern;
  for (char c : chars) pattern += std::string("(") + c + ")";
  Regexp r(pattern.c_str(), false);
  ASSERT_TRUE(r.IsCompiled()) << r.GetError();
  std::string subject = "--" + chars + "--";
  ASSERT_TRUE(r.Match(subject.c_str()));
  EXPECT_EQ(r.GetGroupCount(), 39);
  EXPECT_EQ(r.GetGroup(0), chars);
  for (int n = 1; n <= 39; ++n) EXPECT_EQ(r.GetGroup(n), std::string(1, chars[n - 1])) << n;
  // Out-of-range numbers read slot 39.
  for (int n : {40, 100, -1}) {
    EXPECT_EQ(r.GetGroup(n), "M") << n;
    EXPECT_EQ(r.GetGroupLength(n), 1) << n;
    EXPECT_EQ(r.GetGroupStart(n), r.GetGroupStart(39)) << n;
  }

  // Nested, repeated and alternative high groups: 1..37 around (x)|(y).
  std::string nested = std::string(37, '(') + "(x)|(y)" + std::string(37, ')') + "*";
  Regexp n2(nested.c_str(), false);
  ASSERT_TRUE(n2.IsCompiled()) << n2.GetError();
  ASSERT_TRUE(n2.Match("xy"));
  EXPECT_EQ(n2.GetGroup(0), "xy");
  EXPECT_EQ(n2.GetGroup(1), "y");  // the last pass
  EXPECT_EQ(n2.GetGroup(37), "y");
  EXPECT_EQ(n2.GetGroup(38), "x");  // took part in the first pass only
  EXPECT_EQ(n2.GetGroup(39), "y");
  EXPECT_EQ(n2.GetGroupCount(), 39);
  ASSERT_TRUE(n2.Match("y"));
  EXPECT_EQ(n2.GetGroupStart(38), nullptr);
  EXPECT_EQ(n2.GetGroup(39), "y");
  EXPECT_EQ(n2.GetGroupCount(), 37);  // the unset group 38 hides group 39
}

TEST(RegexpMatch, GroupCountBeforeAndAfter) {
  Regexp r("(a)(b)", false);
  EXPECT_EQ(r.GetGroupCount(), 0);
  EXPECT_EQ(r.GetGroup(1), "");  // nothing recorded yet
  EXPECT_EQ(r.GetGroupStart(1), nullptr);
  ASSERT_TRUE(r.Match("ab"));
  EXPECT_EQ(r.GetGroupCount(), 2);
  EXPECT_FALSE(r.Match("xx"));
  EXPECT_EQ(r.GetGroupCount(), -1);
  // A failed match leaves no pointers into the earlier subject.
  EXPECT_EQ(r.GetGroupStart(1), nullptr);
  EXPECT_EQ(r.GetGroupLength(0), 0);
  // Each match replaces the results of the last.
  Regexp alt("(a)|b", false);
  ASSERT_TRUE(alt.Match("a"));
  EXPECT_EQ(alt.GetGroupCount(), 1);
  ASSERT_TRUE(alt.Match("b"));
  EXPECT_EQ(alt.GetGroupCount(), 0);
  EXPECT_EQ(alt.GetGroupStart(1), nullptr);
}

TEST(RegexpMatch, EntryErrors) {
  zarn_test::TraceCapture capture;
  Regexp r("a", false);
  EXPECT_FALSE(r.Match(nullptr));
  EXPECT_EQ(r.GetError(), "NULL argument to regexec");
  EXPECT_EQ(r.GetGroupCount(), -1);
  EXPECT_TRUE(capture.Has("regerror: NULL argument to regexec\n"));
  // Every match and group operation clears the error text first.
  EXPECT_FALSE(r.Match(nullptr));
  r.GetGroupCount();
  EXPECT_EQ(r.GetError(), "");
  EXPECT_FALSE(r.Match(nullptr));
  r.GetGroupLength(0);
  EXPECT_EQ(r.GetError(), "");
  EXPECT_FALSE(r.Match(nullptr));
  r.GetGroup(0);
  EXPECT_EQ(r.GetError(), "");
  EXPECT_FALSE(r.Match(nullptr));
  ASSERT_TRUE(r.Match("a"));
  EXPECT_EQ(r.GetError(), "");

  Regexp bad("(a", false);
  capture.Clear();
  EXPECT_FALSE(bad.Match("a"));
  EXPECT_EQ(bad.GetError(), "corrupted regexp");
  EXPECT_TRUE(capture.Has("regerror: corrupted regexp\n"));
  // The compile error is gone once a match has run, and stays failed.
  EXPECT_FALSE(bad.IsCompiled());
}

namespace {

// Damages one byte of a compiled program, matches, and reports what was
// traced. Program offsets: the top ALTERNATIVE is at 1, its first node at 4.
struct Damage {
  const char* pattern;
  int offset;
  unsigned char value;
  const char* subject;
  bool matched;
  const char* traced;  // the line each failed path writes
};

const Damage kDamage[] = {
    {"ab", 0, 0x00, "ab", false, "regerror: corrupted regexp\n"},
    {"ab", 4, 200, "ab", false, "regerror: regexp corruption\n"},
    {"ab", 4, GROUP_OPEN, "ab", false, "regerror: regexp corruption\n"},  // group 0 is no mark
    {"ab", 4, GROUP_CLOSE_HIGH + 40, "ab", false, "regerror: regexp corruption\n"},
    {"abc", 5, 0, "abc", false, "regerror: corrupted pointers\n"},  // LITERAL's link cut
    {"a+", 7, EMPTY, "aa", false, "regerror: internal error: bad call of regrepeat\n"},
    // Later alternatives are still tried after a damaged one.
    {"xy|ab", 4, 200, "ab", true, "regerror: regexp corruption\n"},
};

}  // namespace

TEST(RegexpMatch, DamagedPrograms) {
  for (const auto& d : kDamage) {
    SCOPED_TRACE(d.pattern);
    Regexp r(d.pattern, false);
    RegexpProgram p(d.pattern, false);
    ASSERT_TRUE(p.Compiled());
    ASSERT_LT(d.offset, p.ProgramSize());
    p.MutableProgram()[d.offset] = d.value;
    zarn_test::TraceCapture capture;
    EXPECT_EQ(p.regexec(d.subject), d.matched);
    EXPECT_TRUE(capture.Has(d.traced));
    // Only the entry checks reach the program's error text.
    EXPECT_EQ(p.ErrorText(), d.offset == 0 ? "corrupted regexp" : "");
  }
}

// A damaged first node traces once per attempt, which shows where the
// filters let the matcher try.
TEST(RegexpMatch, FiltersDecideTheAttempts) {
  struct Case {
    const char* pattern;
    int node;  // offset of the node to damage
    const char* subject;
    int attempts;
  } cases[] = {
      {"^ab", 7, "abab", 1},  // anchored: the start only
      {"ab", 4, "xaxab", 3},  // firstChar: the start and each a after it
      {"ab", 4, "abab", 2},
      {"ab", 4, "", 1},
      {".b", 4, "xyz", 3},      // a match takes a character: every position but the NUL
      {"x*", 4, "xyz", 4},      // may match empty: every position, the NUL included
      {"a*bcd", 4, "xxbc", 0},  // mustContain rejects without an attempt
      {"a*bcd", 4, "xbcd", 1},  // starts with a or b only
      {"a*bcd", 4, "aabcd", 3},
      {"[0-9]+x", 4, "a1b22x", 3},
      {"[^a]b", 4, "aaxab", 2},  // any byte but a: x and b
      {"(a|b)c", 4, "xaxbxcx", 2},
      {"\\<(s[a-z]*)", 4, "is this", 2},  // word marks narrow, never widen
      {"a*$", 4, "xyz", 4},               // $ may end an empty match anywhere
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject);
    RegexpProgram p(c.pattern, false);
    ASSERT_TRUE(p.Compiled());
    p.MutableProgram()[c.node] = 200;  // no opcode
    zarn_test::TraceCapture capture;
    EXPECT_FALSE(p.regexec(c.subject));
    EXPECT_EQ(capture.Count("regerror: regexp corruption"), c.attempts);
  }
}

TEST(RegexpMatch, DifferentObjectsOnDifferentThreads) {
  struct Job {
    const char* pattern;
    const char* subject;
    const char* group1;
  } jobs[] = {
      {"^traffic update (.*) (.*)", "traffic update 12 34", "12"},
      {"vantro appli=(.*) string=(.*)", "vantro appli=Notepad string=x", "Notepad"},
      {"([a-z]+)=[0-9]+", "  key=42", "key"},
      {"(a|b)*c", "ababc", "b"},
      {"\\<(w[a-z]*)\\>", "the word here", "word"},
      {"(x+)y", "xxxy", "xxx"},
  };
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  std::vector<int> failures(sizeof jobs / sizeof jobs[0], 0);
  for (size_t i = 0; i < failures.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        Regexp r(jobs[i].pattern, round % 2 == 1);
        if (!r.IsCompiled() || !r.Match(jobs[i].subject) || r.GetGroup(1) != jobs[i].group1)
          ++failures[i];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < failures.size(); ++i) EXPECT_EQ(failures[i], 0) << jobs[i].pattern;
}
