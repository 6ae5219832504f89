// Fuzz target of the pattern engine, compile then match. The input up to its
// first NUL is the pattern, the rest the subject (up to its own first NUL,
// as the engine reads texts; empty when the input has no NUL). The pattern
// is compiled as the bus does (case matters) and, when it holds a letter,
// also ignoring case. Checked:
//  - a pattern that does not compile says why, and matching it fails;
//  - after a match every group lies inside the subject, the groups 1 to
//    GetGroupCount() took part, GetGroup copies exactly what
//    GetGroupStart and GetGroupLength point at, numbers outside 0..39 read
//    slot 39, and no error text is left;
//  - after a failed match the group count is -1;
//  - matching the subject again, after a match of another text, gives the
//    same answer and the same groups: nothing of one match leaks into the
//    next. (Not after a match abandoned for its work bound: it has no
//    groups to compare, and a second one would double the cost of every
//    hostile input.)
//  - a literal pattern's shortcut, and an anchored pattern's refusal of a
//    first byte, give what the walk gives, work and
//    depth included, also on a budget the match runs out of, and so does
//    the walk's counted skip of the runs a repetition gives back in vain;
//  - the literal the compiler reports is in every match (where the match
//    begins, at the subject start, for an anchored prefix), and the
//    prefilter of the pattern never leaves it out for a subject it matches.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/pattern_input.h"
#include "regexp/Regexp.h"
#include "regexp/RegexpPrefilter.h"
#include "regexp/RegexpProgram.h"

namespace {

const int kSlots = 40;  // groups 0 to 39

struct Outcome {
  bool matched = false;
  int count = 0;
  long starts[kSlots];  // offset into the subject, -1 for a group without part
  int lengths[kSlots];
};

Outcome Observe(Regexp& re, bool matched, const char* subject) {
  Outcome out;
  out.matched = matched;
  out.count = re.GetGroupCount();
  if (!matched) {
    ZARN_FUZZ_CHECK(out.count == -1);
    return out;
  }
  ZARN_FUZZ_CHECK(re.GetError().empty());
  ZARN_FUZZ_CHECK(out.count >= 0 && out.count < kSlots);
  const char* end = subject + std::strlen(subject);
  for (int n = 0; n < kSlots; ++n) {
    const char* start = re.GetGroupStart(n);
    const int length = re.GetGroupLength(n);
    const std::string copy = re.GetGroup(n);
    ZARN_FUZZ_CHECK(length >= 0);
    if (start == nullptr) {
      ZARN_FUZZ_CHECK(length == 0 && copy.empty());
      ZARN_FUZZ_CHECK(n > out.count);  // group 0 and groups 1..count took part
      out.starts[n] = -1;
    } else {
      ZARN_FUZZ_CHECK(start >= subject && start <= end);
      ZARN_FUZZ_CHECK(length <= end - start);
      ZARN_FUZZ_CHECK(copy == std::string(start, static_cast<std::size_t>(length)));
      out.starts[n] = start - subject;
    }
    out.lengths[n] = length;
  }
  for (int n : {-1, 40, 1000, -100000}) {
    ZARN_FUZZ_CHECK(re.GetGroupStart(n) == re.GetGroupStart(39));
    ZARN_FUZZ_CHECK(re.GetGroupLength(n) == re.GetGroupLength(39));
  }
  return out;
}

// What the prefilter may rely on holds for this match.
void CheckLiteral(const Regexp& re, const Outcome& outcome, const char* subject) {
  std::string literal;
  const Regexp::LiteralKind kind = re.RequiredLiteral(&literal);
  ZARN_FUZZ_CHECK((kind == Regexp::kNoLiteral) == literal.empty());
  const std::vector<RegexpPrefilter::Literal> literals = {{kind, &literal}};
  RegexpPrefilter filter;
  filter.Build(literals);
  RegexpPrefilterScratch scratch;
  std::vector<uint32_t> candidates;
  filter.Candidates(subject, scratch, candidates);
  ZARN_FUZZ_CHECK(candidates.size() <= 1);
  if (!outcome.matched) return;
  ZARN_FUZZ_CHECK(candidates.size() == 1);
  const std::string whole(subject + outcome.starts[0],
                          static_cast<std::size_t>(outcome.lengths[0]));
  if (kind == Regexp::kPrefixLiteral)
    ZARN_FUZZ_CHECK(outcome.starts[0] == 0 && whole.compare(0, literal.size(), literal) == 0);
  if (kind == Regexp::kRequiredLiteral) ZARN_FUZZ_CHECK(whole.find(literal) != std::string::npos);
}

// The shortcut of literal patterns decides as the walk does on the same
// program: with the full budget, with just the work the walk spends, with
// one unit less, where the walk abandons, and with half of it, where the
// shortcut's search of a long subject stops part way.
void CheckShortcut(const char* pattern, bool ignoreCase, const char* subject) {
  const zarn_regexp::RegexpProgram program(pattern, ignoreCase);
  if (!program.HasShortcut() && !program.HasRefusal()) return;
  RegexpMatch walk;
  long walkBudget = Regexp::kWorkBudget;
  program.regexecWalk(subject, walk, walkBudget);
  for (const long budget : {Regexp::kWorkBudget, walk.Work(), walk.Work() - 1, walk.Work() / 2}) {
    if (budget <= 0) continue;
    RegexpMatch a, b;
    long leftA = budget, leftB = budget;
    ZARN_FUZZ_CHECK(program.regexec(subject, a, leftA) == program.regexecWalk(subject, b, leftB));
    ZARN_FUZZ_CHECK(leftA == leftB && a.Work() == b.Work() && a.Deepest() == b.Deepest());
    ZARN_FUZZ_CHECK(a.Abandoned() == b.Abandoned() && a.GetGroupCount() == b.GetGroupCount());
    for (int n = 0; n < kSlots; ++n)
      ZARN_FUZZ_CHECK(a.GetGroupStart(n) == b.GetGroupStart(n) &&
                      a.GetGroupLength(n) == b.GetGroupLength(n));
  }
}

// The walk's counted skip of runs that cannot go on reports what the walk
// making every try does, with the full budget and one unit short of the
// work; left out for matches of much work, which would double a hostile
// input's cost.
void CheckCountedSkip(const char* pattern, bool ignoreCase, const char* subject) {
  const zarn_regexp::RegexpProgram program(pattern, ignoreCase);
  RegexpMatch each;
  long eachBudget = 100000;
  program.regexecWalk(subject, each, eachBudget, true);
  if (each.Abandoned()) return;
  for (const long budget : {Regexp::kWorkBudget, each.Work() - 1}) {
    if (budget <= 0) continue;
    RegexpMatch a, b;
    long leftA = budget, leftB = budget;
    ZARN_FUZZ_CHECK(program.regexecWalk(subject, a, leftA) ==
                    program.regexecWalk(subject, b, leftB, true));
    ZARN_FUZZ_CHECK(leftA == leftB && a.Work() == b.Work() && a.Deepest() == b.Deepest());
    ZARN_FUZZ_CHECK(a.Abandoned() == b.Abandoned() && a.GetGroupCount() == b.GetGroupCount());
    for (int n = 0; n < kSlots; ++n)
      ZARN_FUZZ_CHECK(a.GetGroupStart(n) == b.GetGroupStart(n) &&
                      a.GetGroupLength(n) == b.GetGroupLength(n));
  }
}

bool Same(const Outcome& a, const Outcome& b) {
  if (a.matched != b.matched || a.count != b.count) return false;
  if (!a.matched) return true;
  for (int n = 0; n < kSlots; ++n)
    if (a.starts[n] != b.starts[n] || a.lengths[n] != b.lengths[n]) return false;
  return true;
}

void CompileAndMatch(const char* pattern, bool ignoreCase, const char* subject) {
  Regexp re(pattern, ignoreCase);
  if (!re.IsCompiled()) {
    ZARN_FUZZ_CHECK(!re.GetError().empty());
    ZARN_FUZZ_CHECK(!re.Match(subject));
    ZARN_FUZZ_CHECK(!re.GetError().empty());
    ZARN_FUZZ_CHECK(re.GetGroupCount() == -1);
    return;
  }
  ZARN_FUZZ_CHECK(re.GetError().empty());
  CheckShortcut(pattern, ignoreCase, subject);
  CheckCountedSkip(pattern, ignoreCase, subject);
  const int abandonedBefore = zarn_fuzz::AbandonedMatches();
  const Outcome first = Observe(re, re.Match(subject), subject);
  if (zarn_fuzz::AbandonedMatches() != abandonedBefore) return;
  CheckLiteral(re, first, subject);
  // Another text in between: a different subject, of other length.
  const char* other = subject[0] != '\0' ? "" : "x";
  Observe(re, re.Match(other), other);
  const Outcome again = Observe(re, re.Match(subject), subject);
  ZARN_FUZZ_CHECK(Same(first, again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zarn_fuzz::AbandonedMatches();  // the sink is taken before the first match
  const zarn_fuzz::PatternInput input = zarn_fuzz::SplitPatternInput(data, size);
  const std::vector<char>& pattern = input.pattern;
  const std::vector<char>& subject = input.subject;
  CompileAndMatch(pattern.data(), false, subject.data());
  bool letters = false;
  for (char c : pattern) letters = letters || std::isalpha(static_cast<unsigned char>(c));
  if (letters) CompileAndMatch(pattern.data(), true, subject.data());
  return 0;
}
