// Fuzz target of the bus's check of incoming captures (CaptureCheck, used
// when a bus does not trust its peers): the input is a pattern and a
// subject, split as for the regexp target (the pattern up to the first NUL,
// the subject after it). Whenever the pattern matches the subject as a
// publisher would match it, the captures it sends (groups 1 to
// GetGroupCount()) must pass the check built from the same pattern: a
// genuine Msg is never dropped. Only a check that ran out of its work
// budget (told by the engine's trace line) may refuse them, as may a match
// abandoned itself, which sends nothing.
#include <cstring>
#include <string>
#include <vector>

#include "bus/CaptureCheck.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/pattern_input.h"
#include "regexp/Regexp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zarn_fuzz::AbandonedMatches();  // the sink is taken before the first match
  const zarn_fuzz::PatternInput input = zarn_fuzz::SplitPatternInput(data, size);
  const char* pattern = input.pattern.data();
  const char* subject = input.subject.data();

  Regexp re(pattern, false);
  const CaptureCheck check(pattern);
  if (!re.IsCompiled()) {
    // Nothing would ever be bound or sent with it; the check accepts nothing.
    ZARN_FUZZ_CHECK(!check.Accepts(0, nullptr));
    return 0;
  }
  const int abandonedBefore = zarn_fuzz::AbandonedMatches();
  if (!re.Match(subject) || zarn_fuzz::AbandonedMatches() != abandonedBefore) return 0;

  const int count = re.GetGroupCount();
  ZARN_FUZZ_CHECK(count >= 0 && count <= check.Groups());
  ZARN_FUZZ_CHECK(count >= check.RequiredGroups());
  std::vector<std::string> captures;
  for (int j = 1; j <= count; ++j) captures.push_back(re.GetGroup(j));
  std::vector<const char*> argv;
  for (const std::string& capture : captures) argv.push_back(capture.c_str());

  const int checkBefore = zarn_fuzz::AbandonedMatches();
  const bool accepted = check.Accepts(count, argv.data());
  ZARN_FUZZ_CHECK(accepted || zarn_fuzz::AbandonedMatches() != checkBefore);
  return 0;
}
