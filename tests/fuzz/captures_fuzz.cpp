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
#include "platform/trace.h"
#include "regexp/Regexp.h"

namespace {

int g_abandoned = 0;
void CountAbandoned(const char* text, void*) {
  static const char kAbandoned[] = "regexec: match abandoned";
  if (std::strncmp(text, kAbandoned, sizeof kAbandoned - 1) == 0) ++g_abandoned;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool sinkSet = (ZarnSetTraceSink(&CountAbandoned, nullptr), true);
  (void)sinkSet;
  const char* input = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(input, '\0', size);
  const std::size_t patternLength = nul ? static_cast<const char*>(nul) - input : size;
  const std::string pattern(input, patternLength);
  // The engine reads the subject up to its first NUL, as a message.
  const std::string subject =
      nul ? std::string(input + patternLength + 1, size - patternLength - 1) : std::string();

  Regexp re(pattern.c_str(), false);
  const CaptureCheck check(pattern.c_str());
  if (!re.IsCompiled()) {
    // Nothing would ever be bound or sent with it; the check accepts nothing.
    ZARN_FUZZ_CHECK(!check.Accepts(0, nullptr));
    return 0;
  }
  const int abandonedBefore = g_abandoned;
  if (!re.Match(subject.c_str()) || g_abandoned != abandonedBefore) return 0;

  const int count = re.GetGroupCount();
  ZARN_FUZZ_CHECK(count >= 0 && count <= check.Groups());
  ZARN_FUZZ_CHECK(count >= check.RequiredGroups());
  std::vector<std::string> captures;
  for (int j = 1; j <= count; ++j) captures.push_back(re.GetGroup(j));
  std::vector<const char*> argv;
  for (const std::string& capture : captures) argv.push_back(capture.c_str());

  const int checkBefore = g_abandoned;
  const bool accepted = check.Accepts(count, argv.data());
  ZARN_FUZZ_CHECK(accepted || g_abandoned != checkBefore);
  return 0;
}
