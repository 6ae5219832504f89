// The shortcut of literal patterns (^lit, lit, ^lit(.*), lit([^ ]*),
// lit(.*)lit(.*), ...):
// which programs take it, and that it decides exactly as the backtracking
// walk does: whether and where it matches, every group, the work charged,
// the choices held open, and what a budget too small for the match does.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "regexp/Regexp.h"
#include "regexp/RegexpProgram.h"
#include "tests/regexp/reference_matcher.h"
#include "tests/regexp/same_outcome.h"

using zarn_regexp::RegexpProgram;

namespace {

// Both runs of one subject with one budget agree on everything they report.
void ExpectSameAsWalk(const RegexpProgram& program, const std::string& subject, long budget) {
  RegexpMatch viaShortcut, viaWalk;
  long left = budget, walkLeft = budget;
  const bool matched = program.regexec(subject.c_str(), viaShortcut, left);
  const bool walkMatched = program.regexecWalk(subject.c_str(), viaWalk, walkLeft);
  SCOPED_TRACE("budget " + std::to_string(budget));
  regexp_test::ExpectSameOutcome(matched, left, viaShortcut, walkMatched, walkLeft, viaWalk);
}

// ExpectAsReferenceAndWalk: the reference decides whether and what subject
// matched; the walk decides the work, the depth and the budget's end, at
// the full budget and at budgets around the work. Returns whether it
// matched, and the walk's work in work.
bool ExpectAsReferenceAndWalk(const RegexpProgram& program, const regexp_test::Node& tree,
                              Regexp& asBus, const std::string& subject, long& work) {
  std::vector<regexp_test::Span> groups;
  const bool expected = regexp_test::ReferenceMatcher(tree, subject).Search(groups);
  EXPECT_EQ(asBus.Match(subject.c_str()), expected);
  if (expected) regexp_test::ExpectGroupsAsReference(asBus, subject, groups);
  ExpectSameAsWalk(program, subject, Regexp::kWorkBudget);
  RegexpMatch m;
  long budget = Regexp::kWorkBudget;
  program.regexecWalk(subject.c_str(), m, budget);
  for (long b = m.Work() - 2; b <= m.Work() + 1; ++b)
    if (b > 0) ExpectSameAsWalk(program, subject, b);
  work = m.Work();
  return expected;
}

}  // namespace

TEST(RegexpShortcut, TakenByLiteralShapesOnly) {
  const struct {
    const char* pattern;
    bool shortcut;
  } cases[] = {
      {"position report", true},
      {"^position", true},
      {"^sensor/7 (.*)", true},
      {"field7=(.*)", true},
      {"key=([^ ]*)", true},
      {"^id ([0-9]+)", true},
      {"a(.+)", true},
      {"^a([ab]*)", true},
      {"a(.*)b", true},
      {"^traffic update (.*) (.*)", true},
      {"vantro appli=(.*) string=(.*)", true},
      {"a(.+)b([ab]+)", true},
      {"a(.*)b([^ ]*)", true},
      // A group of a + of a set of a few ranges, a literal whose first
      // byte the set refuses, then optionally such a tail.
      {"([a-z]+)=([0-9]+)", true},
      {"([^ =]+)=(.*)", true},
      {"([a-zA-Z0-9_]+)==", true},
      {"([a-z]+)= ([^ ]*)", true},
      // Anything after the last group, a gap of a set, groups side by
      // side, a group of more than one repeated character, or a start that
      // is no literal: the walk.
      {"^sensor/7 (.*)$", false},
      {"a(.*)b(.*)c", false},
      {"a([^ ]*)b", false},
      {"a(.*)b|c", false},
      {"a(.*)(.*)", false},
      {"a(b.*)", false},
      {"a(.)", false},
      {"a(.?)", false},
      {"a(x*)", false},
      {"a(.*|b)", false},
      {"a.*", false},
      {"(a)", false},
      {"a|b", false},
      {"^", false},
      {"", false},
      {".*a", false},
      {"\\<ab", false},
      // A * or no group before the literal, a literal the set takes, a set
      // of more ranges, anything after the tail, an anchor.
      {"([a-z]*)=([0-9]+)", false},
      {"[a-z]+=([0-9]+)", false},
      {"([a-z]+)a", false},
      {"([acegikmoq]+)=", false},
      {"([a-z]+)=([0-9]+)x", false},
      {"([a-z]+)(=)", false},
      {"^([a-z]+)=", false},
      {"([a-z]+)=|x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const RegexpProgram program(c.pattern, false);
    ASSERT_TRUE(program.Compiled());
    EXPECT_EQ(program.HasShortcut(), c.shortcut);
  }
  // Letters ignoring case become sets: no literal left.
  EXPECT_FALSE(RegexpProgram("abc", true).HasShortcut());
}

// Generated shortcut patterns on subjects built around their literal:
// whole and cut short, at the start and later, repeated, with the bytes
// the group's set takes and refuses. Each is matched with the full budget
// and with budgets around the work it needs, where the walk abandons.
TEST(RegexpShortcut, AgreesWithTheWalk) {
  std::mt19937 random(20261222);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  const char* const kTails[] = {"", "(.*)", "(.+)", "([^ ]*)", "([^ ]+)", "([ab]*)", "([ab]+)"};
  const std::string alphabet = "ab/ x";
  int patterns = 0, matched = 0, failed = 0, partial = 0;
  for (int round = 0; round < 600; ++round) {
    std::string literal;
    for (int i = 0, n = 1 + pick(4); i < n; ++i) literal += alphabet[pick(4)];  // no x
    const bool anchored = pick(2) == 0;
    std::string gap;
    if (pick(2) == 0) {
      gap = pick(2) == 0 ? "(.*)" : "(.+)";
      for (int i = 0, n = 1 + pick(3); i < n; ++i) gap += alphabet[pick(4)];
    }
    const std::string pattern = (anchored ? "^" : "") + literal + gap + kTails[pick(7)];
    const RegexpProgram program(pattern.c_str(), false);
    ASSERT_TRUE(program.Compiled()) << pattern;
    ASSERT_TRUE(program.HasShortcut()) << pattern;
    ++patterns;
    const regexp_test::NodePtr tree = regexp_test::ReferenceParser(pattern).Parse();
    Regexp asBus(pattern.c_str(), false);
    for (int s = 0; s < 30; ++s) {
      std::string subject;
      for (int piece = 0, n = pick(5); piece < n; ++piece) {
        switch (pick(3)) {
          case 0:
            subject += literal;
            break;
          case 1:
            subject +=
                literal.substr(0, static_cast<std::size_t>(pick(static_cast<int>(literal.size()))));
            break;
          default:
            for (int i = 0, k = pick(4); i < k; ++i) subject += alphabet[pick(5)];
        }
      }
      SCOPED_TRACE("pattern '" + pattern + "' subject '" + subject + "'");
      long work = 0;
      const bool expected = ExpectAsReferenceAndWalk(program, *tree, asBus, subject, work);
      expected ? ++matched : ++failed;
      if (work > 3 && !expected) ++partial;
      if (HasFailure()) return;
    }
  }
  // The subjects must reach both outcomes, and failures after some work.
  EXPECT_GT(matched, patterns * 5);
  EXPECT_GT(failed, patterns * 5);
  EXPECT_GT(partial, patterns);
}

// A long literal, a long subject, many false starts: the work counted is
// the walk's, and a budget one short of it abandons the match as the walk
// does.
TEST(RegexpShortcut, LongSubjectsAndTightBudgets) {
  std::string subject;
  while (subject.size() < 4000) subject += "ab/ab ";
  const std::string literal = "ab/ab/ab ";
  subject += literal + "tail";
  for (const std::string& pattern :
       std::vector<std::string>{literal, "ab/ab/ab (.*)", "^ab/ab (.*)", "b/ab/([^ ]+)",
                                "^ab(.*)ab/ab/ab (.*)", "b(.+)/ab t([a-z]+)", "ab/(.*)x"}) {
    SCOPED_TRACE(pattern);
    const RegexpProgram program(pattern.c_str(), false);
    ASSERT_TRUE(program.HasShortcut());
    RegexpMatch m;
    long budget = Regexp::kWorkBudget;
    const bool matched = program.regexecWalk(subject.c_str(), m, budget);
    EXPECT_EQ(matched, pattern != "ab/(.*)x");
    ExpectSameAsWalk(program, subject, Regexp::kWorkBudget);
    ExpectSameAsWalk(program, subject, m.Work());
    ExpectSameAsWalk(program, subject, m.Work() - 1);
    ExpectSameAsWalk(program, subject, 1);
  }
}

// An anchored pattern whose first byte must be taken by one node, after
// marks alone, refuses other first bytes without the walk, charging what
// the walk charges; patterns of several first nodes never refuse.
TEST(RegexpShortcut, AnchoredRefusalAgreesWithTheWalk) {
  const struct {
    const char* pattern;
    bool refusal;
  } shapes[] = {
      {"^[0-9]+ alarm (.*)", true},
      {"^((a)b)", true},
      {"^.x", true},
      {"^[^a]+b$", true},
      {"^(b+)(a)", true},
      {"^a*b", false},
      {"^(a|b)c", false},
      {"^$", false},
      {"^\\<a", false},
      {"a^", false},
  };
  for (const auto& c : shapes) {
    SCOPED_TRACE(c.pattern);
    const RegexpProgram program(c.pattern, false);
    ASSERT_TRUE(program.Compiled());
    EXPECT_EQ(program.HasRefusal(), c.refusal);
  }
  std::mt19937 random(20261224);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  const char* const kFirst[] = {"a", "ab", "[ab]", "[^a]", ".", "a+", "[0-9]+", "[^ ]+", "b+a"};
  const char* const kRest[] = {"", "a", "(.*)", "b*", " ", "$", "(a|b)"};
  int refused = 0;
  for (int round = 0; round < 400; ++round) {
    const int groups = pick(3);
    std::string pattern = "^" + std::string(static_cast<std::size_t>(groups), '(') +
                          kFirst[pick(9)] + std::string(static_cast<std::size_t>(groups), ')') +
                          kRest[pick(7)];
    const RegexpProgram program(pattern.c_str(), false);
    ASSERT_TRUE(program.Compiled()) << pattern;
    ASSERT_TRUE(program.HasRefusal() || program.HasShortcut()) << pattern;
    for (int s = 0; s < 12; ++s) {
      std::string subject;
      for (int i = 0, n = pick(5); i < n; ++i) subject += "ab0 x"[pick(5)];
      SCOPED_TRACE("pattern '" + pattern + "' subject '" + subject + "'");
      RegexpMatch m;
      long budget = Regexp::kWorkBudget;
      if (!program.regexecWalk(subject.c_str(), m, budget) && m.Work() <= 5) ++refused;
      for (long b = 1; b <= m.Work() + 1; ++b) ExpectSameAsWalk(program, subject, b);
      ExpectSameAsWalk(program, subject, Regexp::kWorkBudget);
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(refused, 400);
}

// A gap whose second literal nearly matches everywhere costs the walk far
// more than a budget: the shortcut gives up where the budget ends, and
// the match is abandoned just as the walk abandons it.
TEST(RegexpShortcut, HostileGapIsAbandonedAsByTheWalk) {
  const std::string pattern = "b(.*)" + std::string(100, 'b') + "x(.*)";
  const std::string subject(4000, 'b');
  const RegexpProgram program(pattern.c_str(), false);
  ASSERT_TRUE(program.HasShortcut());
  RegexpMatch m;
  long budget = Regexp::kWorkBudget;
  EXPECT_FALSE(program.regexec(subject.c_str(), m, budget));
  EXPECT_TRUE(m.Abandoned());
  ExpectSameAsWalk(program, subject, Regexp::kWorkBudget);
  ExpectSameAsWalk(program, subject, 5000);
}

// Long subjects with many false starts, where the search past the first
// few goes 32 bytes at a time and counts the attempts it passes (and a gap
// is walked back 16 bytes at a time where the second literal fails): the
// literal (or its near misses) at every offset from a 32-byte boundary and
// across one, first bytes in runs, subjects past the 4064 bytes after
// which the count is gathered, literals found whose gap or tail then fails.
TEST(RegexpShortcut, ScanOfLongSubjectsCountsEveryAttempt) {
  const struct {
    const char* pattern;
    const char* unit;   // repeated to fill the subject
    const char* inset;  // put in at each offset tried
    // The longest subject: a gap's walk back is quadratic in its length,
    // and past a few blocks a longer one adds no case.
    std::size_t longest = 9000;
  } cases[] = {
      {"position report", "lorem ipsum dolor sit amet adipiscing ", "position report"},
      {"position report", "lorem ipsum dolor sit amet adipiscing ", "posit"},
      {"position report", "pppo ", "position repor"},
      {"ab", "aaaaaaa ", "ab"},
      {"aab", "aaaaaaaaaa", "aab"},
      {"aab", "aaaaaaaaaa", "b"},
      {"xy", "x", "y"},
      {"ab([0-9]+)", "ab ab-abx ", "ab12"},
      {"ab(.+)c", "ab ab ", "c"},
      {"^ab (.*)", "ab ab ", "x"},
      // Gaps walked back over blocks whose bytes begin the second literal
      // only for one or two of its bytes, and over the block holding it.
      {"l(.*) st(.*)", "lorem ipsum sit dolor sed ", " stx", 1000},
      {"a(.+)bc", "ab ac bb a ", "bc", 1000},
      {"^x(.*)yyz", "x yy yx y", "yyz", 1000},
      {"a(.+)bc", "a xyz ", "b", 1000},  // the one b near the gap's start
  };
  for (const auto& c : cases) {
    const RegexpProgram program(c.pattern, false);
    ASSERT_TRUE(program.HasShortcut()) << c.pattern;
    for (std::size_t length : {std::size_t{200}, std::size_t{4095}, std::size_t{9000}}) {
      if (length > c.longest) {  // a shorter one instead of the middle length
        if (length > 4095) continue;
        length = c.longest;
      }
      std::string filler;
      while (filler.size() < length) filler += c.unit;
      filler.resize(length);
      std::vector<std::size_t> offsets;
      for (std::size_t o = 0; o < 70; ++o) offsets.push_back(o);
      for (std::size_t o = length - 40; o < length; ++o) offsets.push_back(o);
      offsets.push_back(length);  // not put in at all
      for (const std::size_t o : offsets) {
        std::string subject = filler;
        if (o < length) subject.replace(o, std::strlen(c.inset), c.inset);
        subject.resize(length);
        SCOPED_TRACE(std::string(c.pattern) + " length " + std::to_string(length) + " offset " +
                     std::to_string(o));
        RegexpMatch m;
        long budget = Regexp::kWorkBudget;
        program.regexecWalk(subject.c_str(), m, budget);
        for (long b : {Regexp::kWorkBudget, m.Work() + 1, m.Work(), m.Work() - 1, m.Work() / 2})
          if (b > 0) ExpectSameAsWalk(program, subject, b);
        if (HasFailure()) return;
      }
    }
  }
}

// The shortcut of a run of a set before a literal, as ([a-z]+)=([0-9]+):
// generated patterns of sets of one to four ranges, literals and tails, on
// subjects of runs that end on the literal, on part of it or elsewhere,
// the literal followed by what the tail takes or refuses, and no literal
// at all. Each is matched with the full budget and with budgets around the
// work it needs, where the walk abandons.
TEST(RegexpShortcut, RunsBeforeALiteralAgreeWithTheWalk) {
  std::mt19937 random(20261223);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  const char* const kSets[] = {"[a-c]", "[^ =]", "[a-b0-1]", "[^=]", "[abx]", "[^ =:]"};
  const char* const kLiterals[] = {"=", "==", "=:", "=:1", "= "};
  const char* const kTails[] = {"", "(.*)", "(.+)", "([^ ]*)", "([0-9]+)", "([01]*)"};
  const std::string alphabet = "abcx01 =:";
  int patterns = 0, matched = 0, failed = 0, partial = 0;
  for (int round = 0; round < 400; ++round) {
    const std::string literal = kLiterals[pick(5)];
    const std::string pattern =
        std::string("(") + kSets[pick(6)] + "+)" + literal + kTails[pick(6)];
    const RegexpProgram program(pattern.c_str(), false);
    ASSERT_TRUE(program.Compiled()) << pattern;
    ASSERT_TRUE(program.HasShortcut()) << pattern;
    ++patterns;
    const regexp_test::NodePtr tree = regexp_test::ReferenceParser(pattern).Parse();
    Regexp asBus(pattern.c_str(), false);
    for (int s = 0; s < 30; ++s) {
      std::string subject;
      for (int piece = 0, n = pick(7); piece < n; ++piece) {
        switch (pick(4)) {
          case 0:
            subject += literal;
            break;
          case 1:
            subject += literal.substr(0, static_cast<std::size_t>(pick(3)));
            break;
          default:
            for (int i = 0, k = pick(6); i < k; ++i)
              subject += alphabet[static_cast<std::size_t>(pick(9))];
        }
      }
      SCOPED_TRACE("pattern '" + pattern + "' subject '" + subject + "'");
      long work = 0;
      const bool expected = ExpectAsReferenceAndWalk(program, *tree, asBus, subject, work);
      expected ? ++matched : ++failed;
      if (work > 1) ExpectSameAsWalk(program, subject, work / 2);
      if (work > 10 && !expected) ++partial;
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(matched, patterns * 5);
  EXPECT_GT(failed, patterns * 5);
  EXPECT_GT(partial, patterns);
}

// The same shapes on long subjects: the benchmark's, runs that end on the
// literal and fail after it many times over (each such run's later starts
// counted at once), the match at every offset around 64-byte blocks, and
// runs so many that the budget ends among them.
TEST(RegexpShortcut, RunsBeforeALiteralOnLongSubjects) {
  std::string words, failing, pairs;
  while (words.size() < 4000) words += "UNIT ALPHA 12:00:07 READY ";
  words = "sensor status report: " + words + " humidity=45";
  while (failing.size() < 4000) failing += "key=x abc=def ";
  while (pairs.size() < 4000) pairs += "a=b ";
  const struct {
    const char* pattern;
    const std::string& subject;
    bool matches;
  } cases[] = {
      {"([a-z]+)=([0-9]+)", words, true},   {"([a-z]+)=([0-9]+)", failing, false},
      {"([a-z]+)=([yz]+)", failing, false}, {"([^ =]+)=([a-z]*)", failing, true},
      {"([a-z]+)=([0-9]+)", pairs, false},  {"([a-z]+)=b (.*)", pairs, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const RegexpProgram program(c.pattern, false);
    ASSERT_TRUE(program.HasShortcut());
    RegexpMatch m;
    long budget = Regexp::kWorkBudget;
    EXPECT_EQ(program.regexecWalk(c.subject.c_str(), m, budget), c.matches);
    for (long b : {Regexp::kWorkBudget, m.Work() + 1, m.Work(), m.Work() - 1, m.Work() / 2, 1L})
      ExpectSameAsWalk(program, c.subject, b);
  }
  const RegexpProgram program("([a-z]+)=([0-9]+)", false);
  std::string filler;
  while (filler.size() < 200) filler += "ab cd= efg ";
  for (std::size_t o = 0; o < 200; ++o) {
    std::string subject = filler;
    subject.replace(o, 5, "xy=12");
    for (const std::size_t length : {o + 3, o + 5, std::size_t{200}}) {
      const std::string cut = subject.substr(0, length);
      SCOPED_TRACE("subject '" + cut + "'");
      RegexpMatch m;
      long budget = Regexp::kWorkBudget;
      program.regexecWalk(cut.c_str(), m, budget);
      for (long b : {Regexp::kWorkBudget, m.Work(), m.Work() - 1})
        if (b > 0) ExpectSameAsWalk(program, cut, b);
      if (HasFailure()) return;
    }
  }
}

// A gap walked back 16 bytes at a time: the second literal, or its first
// bytes, at every offset of subjects of every length modulo 16, so that
// each lands at every place of a block, the gap's first position included,
// where the walk opens no choice for it.
TEST(RegexpShortcut, GapWalkedBackInBlocksAtEveryOffset) {
  for (const char* pattern : {"a(.+)bc", "a(.*)bcd", "^a(.*)bc([^ ]*)"}) {
    const RegexpProgram program(pattern, false);
    ASSERT_TRUE(program.HasShortcut()) << pattern;
    for (const char* inset : {"b", "bc", "bcd", "bcbx", "b b"}) {
      for (std::size_t length = 18; length < 52; ++length) {
        for (std::size_t o = 1; o < length; ++o) {
          std::string subject = "a" + std::string(length - 1, 'x');
          subject.replace(o, std::strlen(inset), inset);
          subject.resize(length);
          SCOPED_TRACE(std::string(pattern) + " subject '" + subject + "'");
          RegexpMatch m;
          long budget = Regexp::kWorkBudget;
          program.regexecWalk(subject.c_str(), m, budget);
          for (long b : {Regexp::kWorkBudget, m.Work(), m.Work() - 1})
            if (b > 0) ExpectSameAsWalk(program, subject, b);
          if (HasFailure()) return;
        }
      }
    }
  }
}
