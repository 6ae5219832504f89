// The walk counts, without making them, the tries of the shorter runs a
// repetition gives back when none of them can start what follows (as in
// [a-z]+= or [^ ]* followed by a blank or $). Checked against the walk that
// makes every try: the same outcome, groups, work, choices held open and
// end of the budget, also on budgets the match runs out of.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "regexp/RegexpProgram.h"
#include "tests/regexp/pattern_generator.h"
#include "tests/regexp/same_outcome.h"

using zarn_regexp::RegexpProgram;

namespace {

// Repetitions of sets, single characters and groups, followed by literals,
// sets or $; subjects of the same few characters.
class Generator : public regexp_test::PatternGenerator {
 public:
  explicit Generator(uint32_t seed) : PatternGenerator(seed, {6, 6, 3, "ab=1 ", 40}) {}

 private:
  std::string Atom(int depth) override {
    static const char* const kAtoms[] = {
        "a",     "b",     "=", " ",    "1", "a=", "[ab]", "[^ ]", "[^=]",
        "[a-b]", "[0-9]", ".", "[ =]", "$", "^",  "b1",   " =",   "\\<"};
    const int n = static_cast<int>(sizeof kAtoms / sizeof kAtoms[0]);
    if (depth > 0 && m_groups < 9 && Pick(4) == 0) {
      ++m_groups;
      return "(" + Alternatives(depth - 1) + ")";
    }
    return kAtoms[Pick(n)];
  }
};

void ExpectSameAsEachTry(const RegexpProgram& program, const std::string& subject, long budget) {
  RegexpMatch skip, each;
  long leftSkip = budget, leftEach = budget;
  const bool matched = program.regexecWalk(subject.c_str(), skip, leftSkip);
  const bool eachMatched = program.regexecWalk(subject.c_str(), each, leftEach, true);
  SCOPED_TRACE("budget " + std::to_string(budget));
  regexp_test::ExpectSameOutcome(matched, leftSkip, skip, eachMatched, leftEach, each);
}

void ExpectSameAtBudgets(const RegexpProgram& program, const std::string& subject) {
  RegexpMatch m;
  long budget = Regexp::kWorkBudget;
  program.regexecWalk(subject.c_str(), m, budget, true);
  for (long b : {Regexp::kWorkBudget, m.Work() + 1, m.Work(), m.Work() - 1, m.Work() / 2, 1L})
    if (b > 0) ExpectSameAsEachTry(program, subject, b);
}

}  // namespace

TEST(RegexpWalkSkip, AgreesWithEveryTryOnGeneratedPatterns) {
  Generator generate(20261222);
  int compiled = 0, matched = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string pattern = generate.Pattern();
    const RegexpProgram program(pattern.c_str(), false);
    if (!program.Compiled()) continue;
    ++compiled;
    for (int s = 0; s < 8; ++s) {
      const std::string subject = generate.Subject();
      SCOPED_TRACE("pattern '" + pattern + "' subject '" + subject + "'");
      ExpectSameAtBudgets(program, subject);
      RegexpMatch m;
      long budget = Regexp::kWorkBudget;
      if (program.regexecWalk(subject.c_str(), m, budget)) ++matched;
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(compiled, 1000);
  EXPECT_GT(matched, compiled);
}

// The shapes the skip is for, on subjects of the bus's longest size: runs
// of a set before a literal the set refuses, before $, and runs of a
// repeated literal; and shapes it must leave alone, where the set takes
// what follows.
TEST(RegexpWalkSkip, LongSubjects) {
  std::string words;
  while (words.size() < 4000) words += "unit alpha reports TEMP READY and humidity=45 ";
  std::string as(4000, 'a');
  std::string pairs, runsOfX;
  while (pairs.size() < 4000) pairs += "key=val k=v ";
  while (runsOfX.size() < 4000) runsOfX += "xxx x zx ";
  const struct {
    const char* pattern;
    const std::string& subject;
  } cases[] = {
      {"([a-z]+)=([0-9]+)", words},
      {"([a-z]+)=([0-9]+) x", words},
      {"([^ ]*) $", words},
      {"(a*)b", as},
      {"([a-z]*)a", as},
      {"[a-z]+ [A-Z]+ ", words},
      {"(.*) (.*)x", words},
      {"(a|b)*c", as},
      // Many runs in a row, each counted, of a set, of the bytes outside a
      // set and of a literal; runs ending on the literal and failing after.
      {"([a-z]+)=([0-9]+)", pairs},
      {"([^ =]+)=([0-9]+)", pairs},
      {"[a-z]+$", words},
      {"(x+)y", runsOfX},
      {"a+b", as},
      // A word mark before the run: a later start fails at the mark.
      {"\\<([a-z]+)=", words},
      {"(\\<[a-z]*) x", words},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const RegexpProgram program(c.pattern, false);
    ASSERT_TRUE(program.Compiled());
    ExpectSameAtBudgets(program, c.subject);
  }
}

// The runs of a set of a few ranges are passed 64 bytes at a time: runs
// that cross a 64-byte block, that end on its last byte or at the NUL just
// after it, the run that goes on at every offset from the start, subjects
// of every length around a block's, and sets of one to four ranges and of
// more (passed byte by byte), taking or refusing the bytes around them.
TEST(RegexpWalkSkip, RunsAtEveryOffsetOfABlock) {
  const struct {
    const char* pattern;
    const char* unit;   // repeated to fill the subject
    const char* inset;  // put in at each offset tried
  } cases[] = {
      {"([a-z]+)=([0-9]+)", "ab cde fghij ", "xy=12"},
      {"([a-z]+)=([0-9]+)", "abcdefghijklmnopqrstuvwxyz", "=1"},
      {"([a-z]+)=", "ab=cd ", " "},            // goes on at once, then again after the inset
      {"([^ ]+)=([0-9]+)", "ab ab= ", "a=9"},  // two ranges; a run ending on = failing after
      {"([^ =]+)=(.*)", "k v ", "key=val"},    // three ranges
      {"([a-zA-Z0-9_]+):([0-9]*)", "A_1 b-c ", "id:7"},  // four ranges
      {"([acegikmoq]+)=([0-9]+)", "aceg bdf ", "qo=3"},  // more: byte by byte
      {"[a-z]+$", "abc def ", "gh"},                     // goes on at the NUL
      {"[a-z]+$", "abcdefgh", " "},
      {"([0-9]+)x", "12 345 ", "6x"},
  };
  for (const auto& c : cases) {
    const RegexpProgram program(c.pattern, false);
    ASSERT_TRUE(program.Compiled()) << c.pattern;
    for (const std::size_t length : {std::size_t{63}, std::size_t{64}, std::size_t{65},
                                     std::size_t{127}, std::size_t{128}, std::size_t{200}}) {
      std::string filler;
      while (filler.size() < length) filler += c.unit;
      filler.resize(length);
      for (std::size_t o = 0; o <= length; ++o) {
        std::string subject = filler;
        if (o < length) subject.replace(o, std::strlen(c.inset), c.inset);
        subject.resize(length);
        SCOPED_TRACE(std::string(c.pattern) + " length " + std::to_string(length) + " offset " +
                     std::to_string(o) + " subject '" + subject + "'");
        ExpectSameAtBudgets(program, subject);
        if (HasFailure()) return;
      }
    }
  }
}
