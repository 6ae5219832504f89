// ExpectSameOutcome: two runs of one program on one subject, each from the
// same budget, agree on everything a match reports: whether it matched,
// the budget left, the work charged, the choices held open, abandonment,
// and every group's place. For checking a fast path against the walk it
// stands in for.
#pragma once

#include <gtest/gtest.h>

#include "regexp/RegexpMatch.h"

namespace regexp_test {

inline void ExpectSameOutcome(bool matched, long left, const RegexpMatch& m, bool otherMatched,
                              long otherLeft, const RegexpMatch& other) {
  ASSERT_EQ(matched, otherMatched);
  EXPECT_EQ(left, otherLeft);
  EXPECT_EQ(m.Work(), other.Work());
  EXPECT_EQ(m.Deepest(), other.Deepest());
  EXPECT_EQ(m.Abandoned(), other.Abandoned());
  EXPECT_EQ(m.GetGroupCount(), other.GetGroupCount());
  for (int n = 0; n < 40; ++n) {
    EXPECT_EQ(m.GetGroupStart(n), other.GetGroupStart(n)) << "group " << n;
    EXPECT_EQ(m.GetGroupLength(n), other.GetGroupLength(n)) << "group " << n;
  }
}

}  // namespace regexp_test
