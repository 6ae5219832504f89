// Generated patterns and subjects, matched here and by PCRE2 on the part of
// the syntax where the two agree by design: leftmost-first backtracking,
// greedy repetition, groups recording their last pass, ^ and $ as the
// subject's ends (PCRE2 with DOTALL and DOLLAR_ENDONLY). A disagreement on
// whether, where or what matched, or on any group, is a fault here.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "regexp/Regexp.h"
#include "regexp/RegexpPrefilter.h"
#include "tests/regexp/depth_cases.h"
#include "tests/regexp/pattern_generator.h"

namespace {

// Patterns of the letters a to c, ., three sets and the anchors; subjects
// of a to c.
class Generator : public regexp_test::PatternGenerator {
 public:
  explicit Generator(uint32_t seed) : PatternGenerator(seed, {4, 4, 6, "abc", 9}) {}

 private:
  std::string Atom(int depth) override {
    int choice = Pick(depth > 0 ? 12 : 10);
    switch (choice) {
      case 0:
        return ".";
      case 1:
        return "[ab]";
      case 2:
        return "[^a]";
      case 3:
        return "[a-b]";
      case 4:
        return Pick(3) == 0 ? "^" : "$";
      case 5:
      case 6:
        return std::string(1, "ab"[Pick(2)]) + std::string(1, "abc"[Pick(3)]);
      case 10:
      case 11:
        if (m_groups < 9) {
          ++m_groups;
          return "(" + Alternatives(depth - 1) + ")";
        }
        return "a";
      default:
        return std::string(1, "abc"[Pick(3)]);
    }
  }
};

}  // namespace

TEST(RegexpDifferential, AgreesWithPcre2) {
  Generator generate(20261222);
  pcre2_match_data* data = pcre2_match_data_create(40, nullptr);
  int compiled = 0, compared = 0, matched = 0, withGroups = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string pattern = generate.Pattern();
    Regexp mine(pattern.c_str(), false);
    if (!mine.IsCompiled()) continue;  // an operand that could be empty: refused here only
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* theirs =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), PCRE2_ZERO_TERMINATED,
                      PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
    if (theirs == nullptr) continue;  // PCRE2 refuses some, such as a repeated $
    ++compiled;
    for (int s = 0; s < 12; ++s) {
      std::string subject = generate.Subject();
      SCOPED_TRACE("pattern '" + pattern + "' subject '" + subject + "'");
      int rc = pcre2_match(theirs, reinterpret_cast<PCRE2_SPTR>(subject.c_str()), subject.size(), 0,
                           0, data, nullptr);
      ASSERT_TRUE(rc > 0 || rc == PCRE2_ERROR_NOMATCH) << rc;
      bool ok = mine.Match(subject.c_str());
      ++compared;
      ASSERT_EQ(ok, rc > 0);
      if (!ok) {
        EXPECT_EQ(mine.GetGroupCount(), -1);
        continue;
      }
      ++matched;
      PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
      int groups = static_cast<int>(pcre2_get_ovector_count(data));
      int consecutive = -1;
      bool gap = false;
      for (int n = 0; n < 10 && n < groups; ++n) {
        bool set = n < rc && ovector[2 * n] != PCRE2_UNSET;
        if (!set) gap = true;
        if (set && !gap) consecutive = n;
        const char* start = mine.GetGroupStart(n);
        if (!set) {
          EXPECT_EQ(start, nullptr) << "group " << n;
          continue;
        }
        ASSERT_NE(start, nullptr) << "group " << n;
        EXPECT_EQ(start - subject.c_str(), static_cast<long>(ovector[2 * n])) << "group " << n;
        EXPECT_EQ(mine.GetGroupLength(n), static_cast<int>(ovector[2 * n + 1] - ovector[2 * n]))
            << "group " << n;
      }
      EXPECT_EQ(mine.GetGroupCount(), consecutive);
      if (consecutive > 0) ++withGroups;
      if (HasFailure()) {
        pcre2_code_free(theirs);
        pcre2_match_data_free(data);
        return;
      }
    }
    pcre2_code_free(theirs);
  }
  pcre2_match_data_free(data);
  // The generator must really exercise the engine.
  EXPECT_GT(compiled, 1000);
  EXPECT_GT(matched, compared / 10);
  EXPECT_GT(withGroups, 1000);
}

// Long subjects with a choice open for every character: the same captures
// as PCRE2 (whose backtracking lives in heap memory too).
TEST(RegexpDifferential, LongSubjectsAgreeWithPcre2) {
  pcre2_match_data* data = pcre2_match_data_create(40, nullptr);
  for (const auto& c : regexp_test::DepthCases()) {
    SCOPED_TRACE(c.pattern + " on " + std::to_string(c.subject.size()) + " bytes");
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* theirs =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(c.pattern.c_str()), PCRE2_ZERO_TERMINATED,
                      PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
    ASSERT_NE(theirs, nullptr);
    const int rc = pcre2_match(theirs, reinterpret_cast<PCRE2_SPTR>(c.subject.c_str()),
                               c.subject.size(), 0, 0, data, nullptr);
    pcre2_code_free(theirs);
    ASSERT_GT(rc, 0);
    const Regexp mine(c.pattern.c_str(), false);
    RegexpMatch m;
    long budget = Regexp::kWorkBudget;
    ASSERT_TRUE(mine.Match(c.subject.c_str(), m, budget));
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    for (int n = 0; n < rc; ++n) {
      if (ovector[2 * n] == PCRE2_UNSET) {
        EXPECT_EQ(m.GetGroupStart(n), nullptr) << "group " << n;
        continue;
      }
      ASSERT_NE(m.GetGroupStart(n), nullptr) << "group " << n;
      EXPECT_EQ(m.GetGroupStart(n) - c.subject.c_str(), static_cast<long>(ovector[2 * n]))
          << "group " << n;
      EXPECT_EQ(m.GetGroupLength(n), static_cast<int>(ovector[2 * n + 1] - ovector[2 * n]))
          << "group " << n;
    }
    for (int n = rc; n < 40; ++n) EXPECT_EQ(m.GetGroupStart(n), nullptr) << "group " << n;
  }
  pcre2_match_data_free(data);
}

// The generated patterns again, many at once behind the prefilter, as a
// bus's table holds them: matching only the candidates it gives for a
// subject must find exactly the patterns PCRE2 finds matching.
TEST(RegexpDifferential, PrefilteredOutcomesAgreeWithPcre2) {
  Generator generate(20261223);
  pcre2_match_data* data = pcre2_match_data_create(40, nullptr);
  int compared = 0, ruledOut = 0, matched = 0;
  for (int batch = 0; batch < 8; ++batch) {
    std::vector<std::unique_ptr<Regexp>> mine;
    std::vector<pcre2_code*> theirs;
    std::vector<std::string> texts, literals;
    std::vector<Regexp::LiteralKind> kinds;
    while (mine.size() < 300) {
      std::string pattern = generate.Pattern();
      std::unique_ptr<Regexp> r(new Regexp(pattern.c_str(), false));
      if (!r->IsCompiled()) continue;
      int error = 0;
      PCRE2_SIZE offset = 0;
      pcre2_code* code =
          pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), PCRE2_ZERO_TERMINATED,
                        PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
      if (code == nullptr) continue;
      literals.emplace_back();
      kinds.push_back(r->RequiredLiteral(&literals.back()));
      texts.push_back(pattern);
      mine.push_back(std::move(r));
      theirs.push_back(code);
    }
    std::vector<RegexpPrefilter::Literal> index;
    for (std::size_t i = 0; i < mine.size(); ++i) index.push_back({kinds[i], &literals[i]});
    RegexpPrefilter filter;
    filter.Build(index);
    RegexpPrefilterScratch scratch;
    std::vector<uint32_t> candidates;
    for (int s = 0; s < 60; ++s) {
      const std::string subject = generate.Subject();
      filter.Candidates(subject.c_str(), scratch, candidates);
      std::size_t next = 0;  // candidates are in increasing order
      for (std::size_t i = 0; i < mine.size(); ++i) {
        SCOPED_TRACE("pattern '" + texts[i] + "' subject '" + subject + "'");
        const bool candidate = next < candidates.size() && candidates[next] == i;
        if (candidate) ++next;
        const int rc = pcre2_match(theirs[i], reinterpret_cast<PCRE2_SPTR>(subject.c_str()),
                                   subject.size(), 0, 0, data, nullptr);
        ASSERT_TRUE(rc > 0 || rc == PCRE2_ERROR_NOMATCH) << rc;
        ++compared;
        if (!candidate) ++ruledOut;
        if (rc > 0) ++matched;
        ASSERT_EQ(candidate && mine[i]->Match(subject.c_str()), rc > 0);
      }
      ASSERT_EQ(next, candidates.size());
    }
    for (pcre2_code* code : theirs) pcre2_code_free(code);
  }
  pcre2_match_data_free(data);
  EXPECT_GT(matched, compared / 10);
  EXPECT_GT(ruledOut, compared / 10);
}
