// Generated patterns over the whole syntax (literal runs, escapes, word
// marks, sets with their odd ranges, anchors anywhere, groups, alternation,
// the three operators) matched here and by a small reference matcher built
// differently: a tree of the pattern walked with continuations. Each
// pattern that compiles must agree on whether, where and what matched, and
// on every group.
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "regexp/Regexp.h"
#include "regexp/RegexpPrefilter.h"
#include "tests/regexp/pattern_generator.h"
#include "tests/regexp/reference_matcher.h"

using regexp_test::NodePtr;
using regexp_test::ReferenceMatcher;
using regexp_test::ReferenceParser;
using regexp_test::Span;

namespace {

// ---- the generator -------------------------------------------------------

// Patterns over the whole syntax; subjects of the characters it gives a
// meaning to and a few plain ones.
class Generator : public regexp_test::PatternGenerator {
 public:
  explicit Generator(uint32_t seed) : PatternGenerator(seed, {5, 5, 7, "ab_ 1.*-]e{", 11}) {}

 private:
  std::string Atom(int depth) override {
    static const char* const kAtoms[] = {
        "a",       "b",    "e",     "_",    " ",    "1",     "{",     "]",    "-",
        "ab",      "ba",   "a1 ",   "e{",   ".",    "^",     "$",     "\\<",  "\\>",
        "\\.",     "\\*",  "\\a",   "\\\\", "\\]",  "a\\.",  "b\\*b", "[ab]", "[^a]",
        "[a-c-e]", "[]a]", "[^]-]", "[-b]", "[a-]", "[_-b]", "[ -1]", "[.*]",
    };
    int n = static_cast<int>(sizeof kAtoms / sizeof kAtoms[0]);
    if (depth > 0 && m_groups < 12 && Pick(5) == 0) {
      ++m_groups;
      return "(" + Alternatives(depth - 1) + ")";
    }
    return kAtoms[Pick(n)];
  }
};

}  // namespace

TEST(RegexpReference, AgreesOnGeneratedPatterns) {
  Generator generate(4242);
  int compiled = 0, matched = 0, compared = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string pattern = generate.Pattern();
    Regexp mine(pattern.c_str(), false);
    if (!mine.IsCompiled()) continue;
    ++compiled;
    NodePtr tree = ReferenceParser(pattern).Parse();
    for (int s = 0; s < 10; ++s) {
      std::string subject = generate.Subject();
      SCOPED_TRACE("pattern '" + pattern + "' subject '" + subject + "'");
      std::vector<Span> groups;
      bool expected = ReferenceMatcher(*tree, subject).Search(groups);
      ++compared;
      ASSERT_EQ(mine.Match(subject.c_str()), expected);
      if (!expected) continue;
      ++matched;
      regexp_test::ExpectGroupsAsReference(mine, subject, groups);
      if (HasFailure()) return;
    }
  }
  // The generator must really exercise the engine.
  EXPECT_GT(compiled, 2000);
  EXPECT_GT(matched, compared / 10);
  EXPECT_LT(matched, compared * 9 / 10);
}

// Generated patterns over the whole syntax (word marks included), compiled
// case-sensitive and not, indexed together: a pattern the prefilter leaves
// out for a subject never matches it, and the literal its compiler reports
// is in every match (at the subject start, for an anchored prefix).
TEST(RegexpReference, PrefilterLeavesOutOnlyPatternsThatCannotMatch) {
  for (const bool ignoreCase : {false, true}) {
    SCOPED_TRACE(ignoreCase ? "ignoreCase" : "case-sensitive");
    Generator generate(ignoreCase ? 9191 : 5151);
    std::mt19937 flip(17);
    std::vector<std::unique_ptr<Regexp>> patterns;
    std::vector<std::string> texts, literals;
    std::vector<Regexp::LiteralKind> kinds;
    while (patterns.size() < 500) {
      std::string text = generate.Pattern();
      // A third with an anchored literal prefix, rare in the generator.
      if (patterns.size() % 3 == 0) text = std::string("^") + "ab_ 1"[patterns.size() % 5] + text;
      std::unique_ptr<Regexp> r(new Regexp(text.c_str(), ignoreCase));
      if (!r->IsCompiled()) continue;
      literals.emplace_back();
      kinds.push_back(r->RequiredLiteral(&literals.back()));
      texts.push_back(text);
      patterns.push_back(std::move(r));
    }
    std::vector<RegexpPrefilter::Literal> index;
    for (std::size_t i = 0; i < patterns.size(); ++i) index.push_back({kinds[i], &literals[i]});
    RegexpPrefilter filter;
    filter.Build(index);
    RegexpPrefilterScratch scratch;
    std::vector<uint32_t> candidates;
    int matched = 0, ruledOut = 0, prefixes = 0, required = 0;
    for (int s = 0; s < 400; ++s) {
      std::string subject = generate.Subject();
      if (ignoreCase)
        for (char& c : subject)
          if (c >= 'a' && c <= 'z' && flip() % 2 == 0) c = static_cast<char>(c - 'a' + 'A');
      filter.Candidates(subject.c_str(), scratch, candidates);
      ASSERT_TRUE(std::is_sorted(candidates.begin(), candidates.end()));
      std::vector<bool> candidate(patterns.size(), false);
      for (uint32_t c : candidates) candidate.at(c) = true;
      for (std::size_t i = 0; i < patterns.size(); ++i) {
        SCOPED_TRACE("pattern '" + texts[i] + "' subject '" + subject + "' literal '" +
                     literals[i] + "'");
        const bool ok = patterns[i]->Match(subject.c_str());
        if (!candidate[i]) {
          ++ruledOut;
          ASSERT_FALSE(ok);
        }
        if (!ok) continue;
        ++matched;
        const std::string whole(patterns[i]->GetGroupStart(0),
                                static_cast<std::size_t>(patterns[i]->GetGroupLength(0)));
        if (kinds[i] == Regexp::kPrefixLiteral) {
          ++prefixes;
          ASSERT_EQ(patterns[i]->GetGroupStart(0), subject.c_str());
          ASSERT_EQ(whole.compare(0, literals[i].size(), literals[i]), 0);
        } else if (kinds[i] == Regexp::kRequiredLiteral) {
          ++required;
          ASSERT_NE(whole.find(literals[i]), std::string::npos);
        }
      }
    }
    // The generator must really exercise the index: matches of both kinds
    // of literal, and patterns left out.
    EXPECT_GT(prefixes, 100);
    EXPECT_GT(required, 1000);
    EXPECT_GT(ruledOut, 400 * 500 / 4);
    EXPECT_GT(matched, 2000);
  }
}
