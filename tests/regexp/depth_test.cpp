// Matches that keep a choice open for every character, on subjects as long
// as the bus's longest message: they must succeed, with the captures of the
// reference matcher, and stay far from every bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regexp/Regexp.h"
#include "regexp/RegexpMatcher.h"
#include "support/trace_capture.h"
#include "tests/regexp/depth_cases.h"
#include "tests/regexp/reference_matcher.h"

using regexp_test::DepthCases;

// ThreadSanitizer records the stack at each allocation and cannot hold the
// reference's tens of thousands of frames: there the engine is checked
// against PCRE2 alone (differential_test), and here for the bounds.
#if defined(__SANITIZE_THREAD__)
constexpr bool kReferenceRuns = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kReferenceRuns = false;
#else
constexpr bool kReferenceRuns = true;
#endif
#else
constexpr bool kReferenceRuns = true;
#endif

TEST(RegexpDepth, LongSubjectsMatchLikeTheReference) {
  for (const auto& c : DepthCases()) {
    SCOPED_TRACE(c.pattern + " on " + std::to_string(c.subject.size()) + " bytes");
    const Regexp r(c.pattern.c_str(), false);
    ASSERT_TRUE(r.IsCompiled());
    RegexpMatch m;
    long budget = Regexp::kWorkBudget;
    zarn_test::TraceCapture capture;
    ASSERT_TRUE(r.Match(c.subject.c_str(), m, budget));  // every case is a legitimate match
    EXPECT_TRUE(capture.Lines().empty());
    // Far from the memory bound and from the work budget.
    EXPECT_LT(m.Deepest(), static_cast<long>(zarn_regexp::RegexpMatcher::kMaxChoices / 20));
    EXPECT_LT(m.Work(), Regexp::kWorkBudget / 10);

    // The one-argument form gives the same.
    Regexp own(c.pattern.c_str(), false);
    ASSERT_TRUE(own.Match(c.subject.c_str()));
    EXPECT_EQ(own.GetGroupCount(), m.GetGroupCount());
    for (int n = 0; n <= m.GetGroupCount(); ++n)
      EXPECT_EQ(own.GetGroupStart(n), m.GetGroupStart(n)) << "group " << n;

    if (!kReferenceRuns) continue;
    std::vector<regexp_test::Span> expected;
    bool expectedMatch = false;
    const regexp_test::NodePtr tree = regexp_test::ReferenceParser(c.pattern).Parse();
    ASSERT_TRUE(regexp_test::RunWithDeepStack(
        [&] { expectedMatch = regexp_test::ReferenceMatcher(*tree, c.subject).Search(expected); }));
    ASSERT_TRUE(expectedMatch);
    regexp_test::ExpectGroupsAsReference(m, c.subject, expected);
  }
}
