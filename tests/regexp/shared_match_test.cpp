// The shared form of Match: results in a RegexpMatch the caller owns, one
// compiled pattern matched by many threads at once, and a work budget
// shared across calls.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "regexp/Regexp.h"
#include "support/trace_capture.h"

namespace {

const char kTooMuchWork[] = "regexec: match abandoned, too much work\n";

// Exponential on this subject: spends the whole of any budget it is given.
const char kHostile[] = "(a|aa)*c";
const std::string kHostileSubject = std::string(60, 'a') + "bc";

}  // namespace

TEST(RegexpSharedMatch, ManyThreadsMatchOnePattern) {
  const Regexp r("^([a-z]+)=([0-9]*)(;(.*))?$", false);
  ASSERT_TRUE(r.IsCompiled());
  struct Job {
    std::string subject;
    bool matched;
    std::vector<std::string> groups;  // 1, 2, ...
  };
  const std::vector<Job> jobs = {
      {"key=42", true, {"key", "42"}},
      {"temp=;rest of it", true, {"temp", "", ";rest of it", "rest of it"}},
      {"x=1;", true, {"x", "1", ";", ""}},
      {"Key=42", false, {}},
      {std::string(3000, 'q') + "=" + std::string(1000, '7'),
       true,
       {std::string(3000, 'q'), std::string(1000, '7')}},
  };
  constexpr int kThreads = 8, kRounds = 400;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      RegexpMatch m;
      for (int round = 0; round < kRounds; ++round) {
        const Job& job = jobs[(round + t) % jobs.size()];
        long budget = Regexp::kWorkBudget;
        bool ok = r.Match(job.subject.c_str(), m, budget) == job.matched;
        if (job.matched) {
          ok = ok && m.GetGroupCount() == static_cast<int>(job.groups.size());
          for (size_t g = 0; ok && g < job.groups.size(); ++g)
            ok = m.GetGroup(static_cast<int>(g + 1)) == job.groups[g];
          ok = ok && m.GetGroupStart(0) == job.subject.c_str();
        } else {
          ok = ok && m.GetGroupCount() == -1 && m.GetGroupStart(0) == nullptr;
        }
        ok = ok && !m.Abandoned() && m.Work() > 0 && budget == Regexp::kWorkBudget - m.Work();
        if (!ok) ++failures[t];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(RegexpSharedMatch, BudgetIsSharedAcrossCalls) {
  const Regexp hostile(kHostile, false);
  const Regexp ordinary("vantro appli=(.*) string=(.*)", false);
  const std::string message = "vantro appli=Notepad string=-h -i";
  RegexpMatch m;

  // An ordinary match spends a little, and exactly what it reports.
  long budget = 100000;
  ASSERT_TRUE(ordinary.Match(message.c_str(), m, budget));
  EXPECT_EQ(m.GetGroup(1), "Notepad");
  EXPECT_GT(m.Work(), 0);
  EXPECT_EQ(budget, 100000 - m.Work());

  // A hostile match spends what is left and is abandoned once, traced.
  zarn_test::TraceCapture capture;
  const long before = budget;
  EXPECT_FALSE(hostile.Match(kHostileSubject.c_str(), m, budget));
  EXPECT_TRUE(m.Abandoned());
  EXPECT_EQ(m.GetGroupCount(), -1);
  EXPECT_GE(m.Work(), before);
  EXPECT_LE(budget, 0);
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{kTooMuchWork});
  EXPECT_STREQ(m.Error(), "");

  // Nothing is left: the next call makes no attempt, and says so quietly.
  capture.Clear();
  const long exhausted = budget;
  EXPECT_FALSE(ordinary.Match(message.c_str(), m, budget));
  EXPECT_TRUE(m.Abandoned());
  EXPECT_EQ(m.Work(), 0);
  EXPECT_EQ(budget, exhausted);
  EXPECT_TRUE(capture.Lines().empty());

  // A fresh budget: the same match succeeds again.
  budget = Regexp::kWorkBudget;
  EXPECT_TRUE(ordinary.Match(message.c_str(), m, budget));
  EXPECT_FALSE(m.Abandoned());
  EXPECT_EQ(m.GetGroup(2), "-h -i");
}

TEST(RegexpSharedMatch, OneCallSpendsAtMostTheCeiling) {
  const Regexp hostile(kHostile, false);
  RegexpMatch m;
  zarn_test::TraceCapture capture;
  long budget = 5 * Regexp::kWorkBudget;
  EXPECT_FALSE(hostile.Match(kHostileSubject.c_str(), m, budget));
  EXPECT_TRUE(m.Abandoned());
  // Over by at most the one step that crossed the ceiling.
  EXPECT_GE(m.Work(), Regexp::kWorkBudget);
  EXPECT_LE(m.Work(), Regexp::kWorkBudget + 100);
  EXPECT_EQ(budget, 5 * Regexp::kWorkBudget - m.Work());
}

TEST(RegexpSharedMatch, ErrorsGoToTheResultNotTheObject) {
  Regexp broken("(a", false);
  ASSERT_FALSE(broken.IsCompiled());
  Regexp fine("a", false);
  RegexpMatch m;
  struct Case {
    const Regexp* r;
    const char* subject;
    const char* error;
  } cases[] = {
      {&fine, nullptr, "NULL argument to regexec"},
      {&broken, "a", "corrupted regexp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    zarn_test::TraceCapture capture;
    long budget = Regexp::kWorkBudget;
    EXPECT_FALSE(c.r->Match(c.subject, m, budget));
    EXPECT_STREQ(m.Error(), c.error);
    EXPECT_FALSE(m.Abandoned());
    EXPECT_EQ(budget, Regexp::kWorkBudget);
    EXPECT_TRUE(capture.Has(std::string("regerror: ") + c.error + "\n"));
  }
  // The objects keep their own error texts.
  EXPECT_EQ(broken.GetError(), "unterminated ()");
  EXPECT_EQ(fine.GetError(), "");
  long budget = Regexp::kWorkBudget;
  EXPECT_TRUE(fine.Match("xa", m, budget));
  EXPECT_STREQ(m.Error(), "");
}

TEST(RegexpSharedMatch, ResultsAreTheCallersAlone) {
  Regexp r("(b+)(c)?", false);
  ASSERT_TRUE(r.Match("abbc"));
  RegexpMatch m;
  long budget = Regexp::kWorkBudget;
  ASSERT_TRUE(r.Match("xbbbb", m, budget));
  EXPECT_EQ(m.GetGroupCount(), 1);
  EXPECT_EQ(m.GetGroup(1), "bbbb");
  EXPECT_EQ(m.GetGroupStart(2), nullptr);
  // The object's own results are those of its own Match.
  EXPECT_EQ(r.GetGroupCount(), 2);
  EXPECT_EQ(r.GetGroup(1), "bb");
  EXPECT_EQ(r.GetGroup(2), "c");

  // One RegexpMatch reused with another pattern keeps nothing of the first.
  const Regexp many("(x)(y)(z)", false), none("q", false);
  ASSERT_TRUE(many.Match("xyz", m, budget));
  EXPECT_EQ(m.GetGroupCount(), 3);
  ASSERT_TRUE(none.Match("aqa", m, budget));
  EXPECT_EQ(m.GetGroupCount(), 0);
  EXPECT_EQ(m.GetGroup(0), "q");
  for (int n = 1; n < 40; ++n) EXPECT_EQ(m.GetGroupStart(n), nullptr) << n;
  EXPECT_FALSE(none.Match("aaa", m, budget));
  EXPECT_EQ(m.GetGroupStart(0), nullptr);
}
