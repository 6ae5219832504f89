// The compiler: program bytes, errors, optimisation data, the case rewrite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "regexp/Regexp.h"
#include "regexp/RegexpError.h"
#include "regexp/RegexpProgram.h"
#include "regexp/RegexpSizer.h"
#include "support/trace_capture.h"

using namespace zarn_regexp;

namespace {

// Builds expected program bytes: heads carry their link in host order.
struct Bytes {
  std::vector<unsigned char> b{PROGRAM_MAGIC};
  Bytes& Node(unsigned char op, int16_t link) {
    b.push_back(op);
    unsigned char raw[2];
    std::memcpy(raw, &link, 2);
    b.push_back(raw[0]);
    b.push_back(raw[1]);
    return *this;
  }
  Bytes& Text(const char* s) {  // operand text and its NUL
    for (; *s; ++s) b.push_back(static_cast<unsigned char>(*s));
    b.push_back(0);
    return *this;
  }
};

std::vector<unsigned char> ProgramOf(const RegexpProgram& p) {
  return std::vector<unsigned char>(p.Program(), p.Program() + p.ProgramSize());
}

struct BytesCase {
  const char* pattern;
  std::vector<unsigned char> expected;
};

// Links worked out by hand from the node layout: each link is the distance
// from the node to the next one (backwards for LOOP_BACK).
const BytesCase kBytesCases[] = {
    {"", Bytes().Node(ALTERNATIVE, 6).Node(EMPTY, 3).Node(FINISH, 0).b},
    {"abc", Bytes().Node(ALTERNATIVE, 10).Node(LITERAL, 7).Text("abc").Node(FINISH, 0).b},
    {"ab*", Bytes()
                .Node(ALTERNATIVE, 16)
                .Node(LITERAL, 5)
                .Text("a")
                .Node(REPEAT_ANY, 8)
                .Node(LITERAL, 0)
                .Text("b")
                .Node(FINISH, 0)
                .b},
    {"a|b", Bytes()
                .Node(ALTERNATIVE, 8)
                .Node(LITERAL, 13)
                .Text("a")
                .Node(ALTERNATIVE, 8)
                .Node(LITERAL, 5)
                .Text("b")
                .Node(FINISH, 0)
                .b},
    {"(a)b?", Bytes()
                  .Node(ALTERNATIVE, 31)
                  .Node(GROUP_OPEN + 1, 3)
                  .Node(ALTERNATIVE, 8)
                  .Node(LITERAL, 5)
                  .Text("a")
                  .Node(GROUP_CLOSE + 1, 3)
                  .Node(ALTERNATIVE, 8)
                  .Node(LITERAL, 8)
                  .Text("b")
                  .Node(ALTERNATIVE, 3)
                  .Node(EMPTY, 3)
                  .Node(FINISH, 0)
                  .b},
    {"[a-c-e]", Bytes().Node(ALTERNATIVE, 12).Node(IN_SET, 9).Text("abcde").Node(FINISH, 0).b},
    // A loop: the repeated alternative ends in a LOOP_BACK to the choice.
    {"(a)*", Bytes()
                 .Node(ALTERNATIVE, 29)
                 .Node(ALTERNATIVE, 20)  // repeat
                 .Node(GROUP_OPEN + 1, 3)
                 .Node(ALTERNATIVE, 8)
                 .Node(LITERAL, 5)
                 .Text("a")
                 .Node(GROUP_CLOSE + 1, 3)
                 .Node(LOOP_BACK, 17)
                 .Node(ALTERNATIVE, 3)  // or nothing
                 .Node(EMPTY, 3)
                 .Node(FINISH, 0)
                 .b},
    // A set after ^, a member ']' first and '-' last.
    {"[^]-]", Bytes().Node(ALTERNATIVE, 9).Node(NOT_IN_SET, 6).Text("]-").Node(FINISH, 0).b},
    {"\\<a\\>", Bytes()
                    .Node(ALTERNATIVE, 14)
                    .Node(WORD_START, 3)
                    .Node(LITERAL, 5)
                    .Text("a")
                    .Node(WORD_END, 3)
                    .Node(FINISH, 0)
                    .b},
};

}  // namespace

TEST(RegexpCompile, ProgramBytes) {
  for (const auto& c : kBytesCases) {
    RegexpProgram p(c.pattern, false);
    ASSERT_TRUE(p.Compiled()) << c.pattern;
    EXPECT_EQ(ProgramOf(p), c.expected) << c.pattern;
    EXPECT_EQ(p.ProgramSize(), static_cast<int>(c.expected.size())) << c.pattern;
  }
}

// There are no escape sequences: an escaped character is itself.
TEST(RegexpCompile, EscapedCharactersAreThemselves) {
  struct Same {
    const char* pattern;
    const char* plain;
  } cases[] = {
      {"\\n", "n"},
      {"\\a\\b", "ab"},
      {"a\\{x", "a{x"},
      {"\\]", "]"},
  };
  for (const auto& c : cases) {
    RegexpProgram a(c.pattern, false), b(c.plain, false);
    ASSERT_TRUE(a.Compiled() && b.Compiled()) << c.pattern;
    EXPECT_EQ(ProgramOf(a), ProgramOf(b)) << c.pattern;
  }
}

// The literal and set operands the compiler builds for tricky texts.
TEST(RegexpCompile, LiteralRunsAndSets) {
  struct Case {
    const char* pattern;
    std::vector<unsigned char> expected;
  } cases[] = {
      {"\\.*", Bytes()
                   .Node(ALTERNATIVE, 11)
                   .Node(REPEAT_ANY, 8)
                   .Node(LITERAL, 0)
                   .Text(".")
                   .Node(FINISH, 0)
                   .b},
      {"a\\*", Bytes().Node(ALTERNATIVE, 9).Node(LITERAL, 6).Text("a*").Node(FINISH, 0).b},
      {"x{2}", Bytes().Node(ALTERNATIVE, 11).Node(LITERAL, 8).Text("x{2}").Node(FINISH, 0).b},
      {"]-", Bytes().Node(ALTERNATIVE, 9).Node(LITERAL, 6).Text("]-").Node(FINISH, 0).b},
      {"[]]", Bytes().Node(ALTERNATIVE, 8).Node(IN_SET, 5).Text("]").Node(FINISH, 0).b},
      {"[a-]", Bytes().Node(ALTERNATIVE, 9).Node(IN_SET, 6).Text("a-").Node(FINISH, 0).b},
      {"[aa-b]", Bytes().Node(ALTERNATIVE, 10).Node(IN_SET, 7).Text("aab").Node(FINISH, 0).b},
      // An escaped character before an operator goes to the operator
      // together with its backslash: "a" then \.* (a repeated full stop).
      {"a\\.*", Bytes()
                    .Node(ALTERNATIVE, 16)
                    .Node(LITERAL, 5)
                    .Text("a")
                    .Node(REPEAT_ANY, 8)
                    .Node(LITERAL, 0)
                    .Text(".")
                    .Node(FINISH, 0)
                    .b},
      // A newline ends a run and begins the next one.
      {"a\nb", Bytes()
                   .Node(ALTERNATIVE, 14)
                   .Node(LITERAL, 5)
                   .Text("a")
                   .Node(LITERAL, 6)
                   .Text("\nb")
                   .Node(FINISH, 0)
                   .b},
      // A run stops before \< and \>.
      {"ab\\>", Bytes()
                    .Node(ALTERNATIVE, 12)
                    .Node(LITERAL, 6)
                    .Text("ab")
                    .Node(WORD_END, 3)
                    .Node(FINISH, 0)
                    .b},
      // The backslash inside a run is dropped.
      {"ab\\$c", Bytes().Node(ALTERNATIVE, 11).Node(LITERAL, 8).Text("ab$c").Node(FINISH, 0).b},
  };
  for (const auto& c : cases) {
    RegexpProgram p(c.pattern, false);
    ASSERT_TRUE(p.Compiled()) << c.pattern;
    EXPECT_EQ(ProgramOf(p), c.expected) << c.pattern;
  }
}

TEST(RegexpCompile, PlusOnAGroupLoopsBackToIt) {
  RegexpProgram p("(a)+", false);
  ASSERT_TRUE(p.Compiled());
  auto expected = Bytes()
                      .Node(ALTERNATIVE, 29)
                      .Node(GROUP_OPEN + 1, 3)
                      .Node(ALTERNATIVE, 8)
                      .Node(LITERAL, 5)
                      .Text("a")
                      .Node(GROUP_CLOSE + 1, 3)
                      .Node(ALTERNATIVE, 6)  // loop again
                      .Node(LOOP_BACK, 17)
                      .Node(ALTERNATIVE, 3)  // or go on
                      .Node(EMPTY, 3)
                      .Node(FINISH, 0)
                      .b;
  EXPECT_EQ(ProgramOf(p), expected);
}

TEST(RegexpCompile, HighGroupsHaveCodesOfTheirOwn) {
  std::string pattern;
  for (int i = 0; i < 39; ++i) pattern += "()";
  RegexpProgram p(pattern.c_str(), false);
  ASSERT_TRUE(p.Compiled());
  // Each group: OPEN, ALTERNATIVE, EMPTY, CLOSE (12 bytes), after the
  // top-level ALTERNATIVE.
  std::vector<int> opens, closes;
  for (int g = 0; g < 39; ++g) {
    const unsigned char* node = p.Program() + 4 + 12 * g;
    opens.push_back(node[0]);
    closes.push_back(node[9]);
  }
  std::vector<int> expectedOpens, expectedCloses;
  for (int n = 1; n <= 39; ++n) {
    expectedOpens.push_back(n < 20 ? 20 + n : 60 + n);
    expectedCloses.push_back(n < 20 ? 40 + n : 80 + n);
  }
  EXPECT_EQ(opens, expectedOpens);
  EXPECT_EQ(closes, expectedCloses);
  for (int n = 1; n <= 39; ++n) {
    EXPECT_EQ(GroupOpened(GroupOpenCode(n)), n);
    EXPECT_EQ(GroupClosed(GroupOpenCode(n)), 0) << n;
    EXPECT_EQ(GroupClosed(GroupCloseCode(n)), n);
    EXPECT_EQ(GroupOpened(GroupCloseCode(n)), 0) << n;
  }
}

namespace {

std::string Groups(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "(a)";
  return s;
}

struct PatternError {
  std::string pattern;
  const char* message;
};

// Every error a pattern can provoke, each from a text a reader would write.
const PatternError kPatternErrors[] = {
    {"a(b", "unterminated ()"},
    {"(a", "unterminated ()"},
    {"((a)", "unterminated ()"},
    {"a)", "unmatched ()"},
    {"a|b)", "unmatched ()"},
    {"(a*)*", "*+ operand could be empty"},
    {"^*", "*+ operand could be empty"},
    {"$+", "*+ operand could be empty"},
    {"\\<*", "*+ operand could be empty"},
    {"(|a)+", "*+ operand could be empty"},
    {"(a?)*", "*+ operand could be empty"},
    {"a**", "nested *?+"},
    {"a?*", "nested *?+"},
    {"a+?", "nested *?+"},
    {"(ab)*+", "nested *?+"},
    {"[z-a]", "invalid [] range"},
    {"[a-c-b]", "invalid [] range"},
    {"[a", "unmatched []"},
    {"[", "unmatched []"},
    {"[]", "unmatched []"},
    {"[^", "unmatched []"},
    {"*a", "?+* follows nothing"},
    {"a|*b", "?+* follows nothing"},
    {"(+a)", "?+* follows nothing"},
    {"?", "?+* follows nothing"},
    {"abc\\", "trailing \\"},
    {"\\", "trailing \\"},
    {"[a-z]\\", "trailing \\"},
    {Groups(40), "too many ()"},
    {std::string(40, '(') + "a" + std::string(40, ')'), "too many ()"},
    {std::string(32756, 'a'), "regexp too big"},
};

// What a match on a program that failed to compile reports (checked with
// each pattern error below).
const char kNoProgram[] = "corrupted regexp";

struct CodeError {
  int code;
  const char* message;
};

// The codes no pattern reaches, checked by code: null arguments (see
// NullPattern here and tests/regexp/match_test.cpp), a damaged program
// (match_test.cpp damages one), guards of parse states a whole text never
// reaches (AtomRefusesEndBarAndParen), and the work bound, which the size
// bound keeps a compile under unless a lower one is given
// (CompileWorkIsLinearAndBounded).
const CodeError kUnreachableByPattern[] = {
    {1, "NULL argument to regexec"},
    {3, "regexp corruption"},
    {4, "corrupted pointers"},
    {5, "internal error: bad call of regrepeat"},
    {10, "NULL argument to regcomp"},
    {15, "internal error: junk on end"},
    {20, "internal error: \\0|) unexpected"},
    {23, "regexp too complex"},
};

}  // namespace

TEST(RegexpCompile, ErrorsOfPatterns) {
  for (const auto& c : kPatternErrors) {
    zarn_test::TraceCapture capture;
    Regexp r(c.pattern.c_str(), false);
    EXPECT_FALSE(r.IsCompiled()) << c.pattern;
    EXPECT_EQ(r.GetError(), c.message) << c.pattern;
    EXPECT_TRUE(capture.Has(std::string("regerror: ") + c.message + "\n")) << c.pattern;
    // The first error stops the compile: exactly one line.
    EXPECT_EQ(capture.Lines().size(), 1u) << c.pattern;
    // No program: matching it fails as a corrupted one.
    RegexpProgram p(c.pattern.c_str(), false);
    EXPECT_EQ(p.Program(), nullptr) << c.pattern;
    EXPECT_FALSE(r.Match("a"));
    EXPECT_EQ(r.GetError(), kNoProgram);
  }
}

TEST(RegexpCompile, ErrorsNoPatternReaches) {
  for (const auto& e : kUnreachableByPattern)
    EXPECT_STREQ(RegexpErrorMessage(e.code), e.message) << e.code;
  for (int code : {0, 6, 24, -1}) EXPECT_STREQ(RegexpErrorMessage(code), "Unknown error") << code;
}

// A new error code needs a pattern that provokes it above, or a place in
// the list of those no pattern reaches; a code listed there must not be
// one a pattern reaches.
TEST(RegexpCompile, EveryErrorIsProvokedOrListed) {
  std::set<std::string> byPattern{kNoProgram};
  for (const auto& c : kPatternErrors) byPattern.insert(c.message);
  std::set<std::string> unreachable;
  for (const auto& e : kUnreachableByPattern) {
    unreachable.insert(e.message);
    EXPECT_EQ(byPattern.count(e.message), 0u) << e.code << " is provoked by a pattern";
  }
  for (int code = -1; code < 256; ++code) {
    const std::string message = RegexpErrorMessage(code);
    if (message == "Unknown error") continue;
    EXPECT_TRUE(byPattern.count(message) || unreachable.count(message))
        << "error " << code << " (" << message << ") is neither provoked nor listed";
  }
}

// With the size bound opened to what 16-bit links allow.
TEST(RegexpCompile, JustBelowTheLimits) {
  struct Case {
    std::string pattern;
    int size;  // -1: not checked
  } cases[] = {
      {"^?", -1},
      {Groups(39), -1},
      {std::string(39, '(') + "a" + std::string(39, ')'), -1},
      // ALTERNATIVE, LITERAL head, the text and its NUL, FINISH, magic.
      {std::string(32755, 'a'), 32766},
  };
  for (const auto& c : cases) {
    RegexpProgram p(c.pattern.c_str(), false, PROGRAM_SIZE_LIMIT);
    EXPECT_TRUE(p.Compiled()) << c.pattern.substr(0, 50) << ": " << p.ErrorText();
    if (c.size >= 0) {
      EXPECT_EQ(p.ProgramSize(), c.size);
    }
  }
}

TEST(RegexpCompile, NullPattern) {
  zarn_test::TraceCapture capture;
  Regexp r(nullptr, false);
  EXPECT_FALSE(r.IsCompiled());
  EXPECT_EQ(r.GetError(), "NULL argument to regcomp");
  EXPECT_TRUE(capture.Has("regerror: NULL argument to regcomp\n"));
  Regexp folded(nullptr, true);
  EXPECT_EQ(folded.GetError(), "NULL argument to regcomp");
}

// "\0|) unexpected" and "junk on end" guard states the parse steps never
// reach from a whole text; the atom step itself still refuses such a start.
TEST(RegexpCompile, AtomRefusesEndBarAndParen) {
  for (const char* text : {"", "|a", ")"}) {
    zarn_test::TraceCapture capture;
    RegexpSizer sizer(text);
    int flags = 0;
    EXPECT_EQ(sizer.parseAtom(&flags), nullptr) << text;
    EXPECT_EQ(sizer.Error(), "internal error: \\0|) unexpected") << text;
    EXPECT_TRUE(capture.Has("regerror: internal error: \\0|) unexpected\n"));
  }
}

TEST(RegexpCompile, SizingPassCountsExactly) {
  for (const char* pattern : {"", "abc", "(a|b)*c", "x(a+|[b-d]c?)+y", "^a\\<b\\>c$", "a.b*c+d?",
                              "((a)(b(c)))", "[^]a-c-e]*q"}) {
    RegexpSizer sizer(pattern);
    int flags = 0;
    ASSERT_NE(sizer.parseAlternatives(false, &flags), nullptr) << pattern;
    RegexpProgram p(pattern, false);
    ASSERT_TRUE(p.Compiled()) << pattern;
    EXPECT_EQ(sizer.Size(), p.ProgramSize()) << pattern;
  }
}

TEST(RegexpCompile, OptimisationData) {
  struct Case {
    const char* pattern;
    char firstChar;
    bool anchored;
    const char* mustContain;  // null: none
  } cases[] = {
      {"abc", 'a', false, nullptr},
      {"^abc", 0, true, nullptr},
      {"a*bcd|x", 0, false, nullptr},
      {"a*bcd", 0, false, "bcd"},
      {"abc|abd", 0, false, nullptr},
      {"ab*", 'a', false, nullptr},
      {".*abc", 0, false, "abc"},
      {"x*ab.cd", 0, false, "cd"},  // a later literal of the same length wins
      {"x*abc.d", 0, false, "abc"},
      {"(a*)bcd", 0, false, "bcd"},  // a group's leading repetition counts
      {"(abc)d*", 0, false, nullptr},
      // The walk passes over a group's inside: "bcde" is not seen, and
      // "f" replaces "a" as a later literal of the same length.
      {"(x)*a(bcde)f", 0, false, "f"},
      {"^.*x", 0, true, nullptr},
      {"[ab]+cd", 0, false, "cd"},
      {"", 0, false, nullptr},
      {"\\<word", 0, false, nullptr},
      {"vantro appli=(.*) string=(.*)", 'v', false, nullptr},
      {"^traffic update (.*) (.*)", 0, true, nullptr},
  };
  for (const auto& c : cases) {
    RegexpProgram p(c.pattern, false);
    ASSERT_TRUE(p.Compiled()) << c.pattern;
    EXPECT_EQ(p.FirstChar(), c.firstChar) << c.pattern;
    EXPECT_EQ(p.Anchored(), c.anchored) << c.pattern;
    if (c.mustContain == nullptr) {
      EXPECT_EQ(p.MustContain(), nullptr) << c.pattern;
    } else {
      ASSERT_NE(p.MustContain(), nullptr) << c.pattern;
      EXPECT_STREQ(p.MustContain(), c.mustContain) << c.pattern;
      // It is the operand inside the program, not a copy.
      EXPECT_GT(reinterpret_cast<const unsigned char*>(p.MustContain()), p.Program());
      EXPECT_LT(reinterpret_cast<const unsigned char*>(p.MustContain()),
                p.Program() + p.ProgramSize());
    }
  }
}

// The literal every match holds, as the prefilter of many patterns reads
// it: none where a choice or a repetition could skip it.
TEST(RegexpCompile, RequiredLiteral) {
  struct Case {
    const char* pattern;
    bool ignoreCase;
    Regexp::LiteralKind kind;
    const char* literal;
  } cases[] = {
      {"^sensor/12 (.*)", false, Regexp::kPrefixLiteral, "sensor/12 "},
      {"^traffic update (.*) (.*)", false, Regexp::kPrefixLiteral, "traffic update "},
      {"field7=(.*)", false, Regexp::kRequiredLiteral, "field7="},
      {"vantro appli=(.*) string=(.*)", false, Regexp::kRequiredLiteral, "vantro appli="},
      {"(.*) alarm in (hall|yard)", false, Regexp::kRequiredLiteral, " alarm in "},
      {"^(a|b)x", false, Regexp::kRequiredLiteral, "x"},  // not right after the ^
      {"^.*end", false, Regexp::kRequiredLiteral, "end"},
      {"\\<word\\>", false, Regexp::kRequiredLiteral, "word"},
      {"ab?c", false, Regexp::kRequiredLiteral, "a"},  // the run stops before b?
      {"x*yz", false, Regexp::kRequiredLiteral, "yz"},
      {"(abc)d*", false, Regexp::kNoLiteral, ""},  // inside a group: not walked
      {"abc|abd", false, Regexp::kNoLiteral, ""},
      {"(ab)*", false, Regexp::kNoLiteral, ""},
      {"[0-9]+", false, Regexp::kNoLiteral, ""},
      {"", false, Regexp::kNoLiteral, ""},
      {"a(", false, Regexp::kNoLiteral, ""},  // does not compile
      // Case-insensitive letters become sets: only the other bytes stay.
      {"^Sensor/12 (.*)", true, Regexp::kRequiredLiteral, "/12 "},
      {"^12:Sensor", true, Regexp::kPrefixLiteral, "12:"},
      {"Alarm", true, Regexp::kNoLiteral, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Regexp r(c.pattern, c.ignoreCase);
    std::string literal = "stale";
    EXPECT_EQ(r.RequiredLiteral(&literal), c.kind);
    EXPECT_EQ(literal, c.literal);
  }
}

TEST(RegexpCompile, FoldCase) {
  struct Case {
    const char* pattern;
    const char* folded;
  } cases[] = {
      {"ab[c]", "[Aa][Bb][c]"},
      {"Ok.*", "[Oo][Kk].*"},
      {"", ""},
      {"1_ +", "1_ +"},
      {"[aB]x", "[aB][Xx]"},
      {"\\n", "\\[Nn]"},        // escapes are not known: the letter is rewritten
      {"\\[a]b", "\\[a][Bb]"},  // an escaped [ still opens a set
      {"z]Z", "[Zz]][Zz]"},
      {"\xe9"
       "a",
       "\xe9[Aa]"},  // only ASCII letters
  };
  for (const auto& c : cases) {
    std::vector<char> out(4 * std::strlen(c.pattern) + 1, '#');
    RegexpProgram::foldCase(c.pattern, out.data());
    EXPECT_STREQ(out.data(), c.folded) << c.pattern;
  }
  // The whole buffer is needed when every byte is a letter.
  std::vector<char> out(4 * 3 + 1, '#');
  RegexpProgram::foldCase("xYz", out.data());
  EXPECT_EQ(std::string(out.data()), "[Xx][Yy][Zz]");
}

TEST(RegexpCompile, IgnoreCaseCompilesTheFoldedText) {
  for (const char* pattern : {"ab[c]", "Ok.*", "vantro appli=(.*)"}) {
    std::vector<char> folded(4 * std::strlen(pattern) + 1);
    RegexpProgram::foldCase(pattern, folded.data());
    RegexpProgram a(pattern, true), b(folded.data(), false);
    ASSERT_TRUE(a.Compiled() && b.Compiled()) << pattern;
    EXPECT_EQ(ProgramOf(a), ProgramOf(b)) << pattern;
  }
}

namespace {

std::string Joined(const std::string& unit, const char* separator, int n) {
  std::string s = unit;
  for (int i = 1; i < n; ++i) s += separator + unit;
  return s;
}

std::string Times(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

}  // namespace

// A peer chooses the patterns a bus compiles: the size of a program and the
// work of a compile are bounded, and a hostile text is refused before the
// costly pass; big ordinary patterns still compile.
TEST(RegexpCompile, CostAndSizeAreBounded) {
  struct Refused {
    std::string pattern;
    const char* message;
  } refused[] = {
      {Joined("a", "|", 2000), "regexp too big"},  // 1999 bars: 16 KB of program
      {Times("[a-z]", 800), "regexp too big"},     // 4000 bytes of text, 24 KB of program
      {Times("[^a]", 2000), "regexp too big"},     // a negated set holds its members only
      {std::string(Regexp::kMaxProgramSize, 'a'), "regexp too big"},  // the bound itself
      {std::string(32756, 'a'), "regexp too big"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.pattern.substr(0, 40));
    zarn_test::TraceCapture capture;
    RegexpProgram p(c.pattern.c_str(), false);
    EXPECT_FALSE(p.Compiled());
    EXPECT_EQ(p.ErrorText(), c.message);
    EXPECT_EQ(capture.Lines(),
              std::vector<std::string>{std::string("regerror: ") + c.message + "\n"});
    EXPECT_EQ(p.Program(), nullptr);
    EXPECT_EQ(p.CompileWork(), 0);  // refused by the sizing pass: nothing written
  }

  // Within the bounds: big ordinary patterns, and the costliest shapes.
  struct Accepted {
    std::string pattern;
  } accepted[] = {
      {"^traffic (north|south|east|west) lane ([0-9]+) speed ([0-9.]+) (.*)$"},
      {Times("(sensor[0-9]+|probe[a-f]) reading=([-0-9.]+) ", 19) + ".*"},
      {std::string(4000, 'x')},
      {Joined("word", "|", 740)},                                    // just under the size bound
      {Times("(", 39) + Joined("ab", "|", 600) + Times(")*x", 39)},  // deep and wide
      {Times("(", 39) + "a" + Times(")*b", 39)},
  };
  long mostWork = 0;
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.pattern.substr(0, 40));
    RegexpProgram p(c.pattern.c_str(), false);
    ASSERT_TRUE(p.Compiled()) << p.ErrorText();
    EXPECT_LE(p.ProgramSize(), Regexp::kMaxProgramSize);
    EXPECT_GT(p.CompileWork(), 0);
    mostWork = std::max(mostWork, p.CompileWork());
  }
  EXPECT_LT(mostWork, Regexp::kMaxCompileWork / 4);

  // The program bound given (up to what links allow) is the bound applied.
  RegexpProgram small("abcdef", false, 16);
  EXPECT_FALSE(small.Compiled());
  RegexpProgram fits("abcde", false, 16);  // magic, ALTERNATIVE, LITERAL, 5 + NUL, FINISH
  EXPECT_TRUE(fits.Compiled());
  EXPECT_EQ(fits.ProgramSize(), 16);
}

// The work of the writing pass grows in proportion to the pattern, so the
// work bound stops only what the size bound lets through and is still
// costly; a compile over it is refused at once.
TEST(RegexpCompile, CompileWorkIsLinearAndBounded) {
  RegexpProgram hundred(Joined("abc", "|", 100).c_str(), false, PROGRAM_SIZE_LIMIT);
  RegexpProgram thousand(Joined("abc", "|", 1000).c_str(), false, PROGRAM_SIZE_LIMIT);
  ASSERT_TRUE(hundred.Compiled());
  ASSERT_TRUE(thousand.Compiled());
  EXPECT_LT(thousand.CompileWork(), 12 * hundred.CompileWork());

  const std::string pattern = "^(a|b)*c[x-z]+" + Joined("word", "|", 50);
  RegexpProgram full(pattern.c_str(), false);
  ASSERT_TRUE(full.Compiled());
  zarn_test::TraceCapture capture;
  RegexpProgram cut(pattern.c_str(), false, Regexp::kMaxProgramSize, full.CompileWork() / 2);
  EXPECT_FALSE(cut.Compiled());
  EXPECT_EQ(cut.ErrorText(), "regexp too complex");
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{"regerror: regexp too complex\n"});
  EXPECT_EQ(cut.Program(), nullptr);
  EXPECT_EQ(cut.ProgramSize(), 0);
  // Stopped near the bound, not at the end of the pattern.
  EXPECT_LT(cut.CompileWork(), full.CompileWork());
  RegexpProgram enough(pattern.c_str(), false, Regexp::kMaxProgramSize, full.CompileWork());
  EXPECT_TRUE(enough.Compiled());
}
