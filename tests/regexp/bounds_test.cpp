// The matcher's two bounds: work per match and the memory its open choices
// take. Hostile patterns and subjects fail at a bound with a trace line;
// ordinary bus patterns on the longest subjects stay far below both.
#include <gtest/gtest.h>

#include <string>

#include "regexp/Regexp.h"
#include "regexp/RegexpMatcher.h"
#include "regexp/RegexpProgram.h"
#include "support/trace_capture.h"

using namespace zarn_regexp;

namespace {

constexpr size_t kLongestSubject = 4095;

const char kTooManyChoices[] = "regexec: match abandoned, too many open choices\n";
const char kTooMuchWork[] = "regexec: match abandoned, too much work\n";

std::string Repeat(const std::string& unit, size_t length) {
  std::string s;
  while (s.size() + unit.size() <= length) s += unit;
  return s;
}

const std::string kLong = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

}  // namespace

TEST(RegexpBounds, HostileMatchesFailAtABound) {
  struct Case {
    std::string pattern;
    std::string subject;
    const char* traced;
  } cases[] = {
      // Exponential: each a can be taken two ways.
      {"(a|aa)*c", std::string(60, 'a') + "bc", kTooMuchWork},
      {"^(a|aa)*c", std::string(kLongestSubject, 'a'), kTooMuchWork},
      {"(a+)+b", "b" + std::string(40, 'a') + "c", kTooMuchWork},
      {"(x+x+)+y", std::string(40, 'x') + "zy", kTooMuchWork},
      // Long literals: the work counts their bytes, not just their nodes.
      {"(" + kLong + "|" + kLong + kLong + ")*c", Repeat(kLong, kLongestSubject - 2) + "bc",
       kTooMuchWork},
      // Far longer subjects than a message can be: the memory bound. A
      // group repeated per character notes two trail entries each time, a
      // choice open per character takes one choice each.
      {"(.)*$", std::string(RegexpMatcher::kMaxTrail / 2 + 10, 'a'), kTooManyChoices},
      {"(a|b)*$", Repeat("ab", RegexpMatcher::kMaxChoices / 2 + 10), kTooManyChoices},
      // Eight choices and two marks per nine characters: the choices fill
      // first.
      {"(a?a?a?a?a?a?a?a?b)*$", Repeat("aaaaaaaab", RegexpMatcher::kMaxChoices * 9 / 8 + 100),
       kTooManyChoices},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    RegexpProgram p(c.pattern.c_str(), false);
    ASSERT_TRUE(p.Compiled()) << p.ErrorText();
    zarn_test::TraceCapture capture;
    EXPECT_FALSE(p.regexec(c.subject.c_str()));
    // Abandoned once, with one line, and not retried at later positions.
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{c.traced});
    EXPECT_LE(p.LastDepth(), static_cast<long>(RegexpMatcher::kMaxChoices));
    // The work may overshoot the budget by the bytes of the one step that
    // crossed it, never by more than a subject's length.
    EXPECT_LE(p.LastWork(), RegexpMatcher::kWorkBudget + static_cast<long>(kLongestSubject) + 1);
    if (c.traced == kTooMuchWork) {
      EXPECT_GT(p.LastWork(), RegexpMatcher::kWorkBudget);
    } else {
      EXPECT_LT(p.LastWork(), RegexpMatcher::kWorkBudget);
    }
    if (c.pattern[1] == 'a' && c.pattern[2] == '?') {
      EXPECT_EQ(p.LastDepth(), static_cast<long>(RegexpMatcher::kMaxChoices));
    }
    EXPECT_EQ(p.ErrorText(), "");  // a failed match, not an error
  }
}

TEST(RegexpBounds, EachMatchHasAFreshBudget) {
  Regexp r("(a|aa)*c", false);
  std::string hostile = std::string(60, 'a') + "bc";
  zarn_test::TraceCapture capture;
  EXPECT_FALSE(r.Match(hostile.c_str()));
  EXPECT_EQ(r.GetGroupCount(), -1);
  EXPECT_TRUE(capture.Has(kTooMuchWork));
  ASSERT_TRUE(r.Match("xaaac"));
  EXPECT_EQ(r.GetGroup(0), "aaac");
  EXPECT_EQ(r.GetGroup(1), "a");
  // The same shape, short enough, is matched in full.
  std::string fine = std::string(20, 'a') + "bc";
  EXPECT_TRUE(r.Match(fine.c_str()));
  EXPECT_EQ(r.GetGroup(0), "c");

  // After a match stopped at the memory bound, the next one starts afresh.
  Regexp deep("(a|b)*c", false);
  std::string tooDeep = Repeat("ab", RegexpMatcher::kMaxChoices / 2 + 10) + "c";
  EXPECT_FALSE(deep.Match(tooDeep.c_str()));
  EXPECT_TRUE(capture.Has(kTooManyChoices));
  std::string shallow = Repeat("ab", 1000) + "c";
  ASSERT_TRUE(deep.Match(shallow.c_str()));
  EXPECT_EQ(deep.GetGroupLength(0), 1001);
  EXPECT_EQ(deep.GetGroup(1), "b");
}

TEST(RegexpBounds, OrdinaryPatternsStayFarBelow) {
  std::string words = Repeat("lorem ipsum dolor sit amet ", 3000);
  struct Case {
    std::string pattern;
    std::string subject;
    bool matched;
    std::string group1;
  } cases[] = {
      {"^traffic update (.*) (.*)", "traffic update " + words, true, "lorem ipsum dolor"},
      {"vantro appli=(.*) string=(.*)", "vantro appli=" + words + " string=" + words, true, ""},
      {"vantro appli=(.*) string=(.*)", "vantro appli=Notepad string=" + words, true, "Notepad"},
      {"hello world", words + "hello", false, ""},
      {"^[0-9]+ ", words, false, ""},
      {"([a-z]+)=([0-9]+)", words + "key=42", true, "key"},
      {"(.*) (.*)", words, true, ""},
      {"\\<(s[a-z]*)\\>", words, true, "sit"},
      {"ipsum (dolor|sat)*", words, true, "dolor"},
      {"(a|b)*c", Repeat("ab", 300) + "c", true, "b"},
  };
  for (auto& c : cases) {
    c.subject.resize(std::min(c.subject.size(), kLongestSubject));
    SCOPED_TRACE(c.pattern);
    RegexpProgram p(c.pattern.c_str(), false);
    ASSERT_TRUE(p.Compiled());
    zarn_test::TraceCapture capture;
    EXPECT_EQ(p.regexec(c.subject.c_str()), c.matched);
    EXPECT_TRUE(capture.Lines().empty());
    EXPECT_LT(p.LastDepth(), static_cast<long>(RegexpMatcher::kMaxChoices / 100));
    EXPECT_LT(p.LastWork(), RegexpMatcher::kWorkBudget / 100);
    if (c.matched && !c.group1.empty()) {
      ASSERT_NE(p.GroupStart(1), nullptr);
      std::string g1(p.GroupStart(1), p.GroupEnd(1) - p.GroupStart(1));
      EXPECT_EQ(g1.substr(0, c.group1.size()), c.group1);
    }
  }
}
