// Generated patterns over the whole syntax (literal runs, escapes, word
// marks, sets with their odd ranges, anchors anywhere, groups, alternation,
// the three operators) matched here and by a small reference matcher built
// differently: a tree of the pattern walked with continuations. Each
// pattern that compiles must agree on whether, where and what matched, and
// on every group.
#include <gtest/gtest.h>

#include <bitset>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "regexp/Regexp.h"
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
      int consecutive = -1;
      while (consecutive + 1 < 40 && groups[consecutive + 1].start >= 0) ++consecutive;
      EXPECT_EQ(mine.GetGroupCount(), consecutive);
      for (int n = 0; n < 40; ++n) {
        const char* start = mine.GetGroupStart(n);
        if (groups[n].start < 0) {
          EXPECT_EQ(start, nullptr) << "group " << n;
        } else {
          ASSERT_NE(start, nullptr) << "group " << n;
          EXPECT_EQ(start - subject.c_str(), groups[n].start) << "group " << n;
          EXPECT_EQ(mine.GetGroupLength(n), groups[n].end - groups[n].start) << "group " << n;
        }
      }
      if (HasFailure()) return;
    }
  }
  // The generator must really exercise the engine.
  EXPECT_GT(compiled, 2000);
  EXPECT_GT(matched, compared / 10);
  EXPECT_LT(matched, compared * 9 / 10);
}
