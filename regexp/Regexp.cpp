#include "regexp/Regexp.h"

#include "regexp/RegexpProgram.h"

using zarn_regexp::GROUP_SLOTS;
using zarn_regexp::RegexpProgram;

namespace {

int Slot(int n) { return (n < 0 || n >= GROUP_SLOTS) ? GROUP_SLOTS - 1 : n; }

}  // namespace

Regexp::Regexp(const char* pattern, bool ignoreCase) : rc(new RegexpProgram(pattern, ignoreCase)) {}

Regexp::~Regexp() { delete rc; }

bool Regexp::IsCompiled() const { return rc->Compiled(); }

std::string Regexp::GetError() { return rc->ErrorText(); }

bool Regexp::Match(const char* subject) {
  rc->ErrorText().clear();
  bool matched = rc->regexec(subject);
  if (!matched) {
    rc->SetGroupCount(-1);
    return false;
  }
  int set = 0;
  while (set < GROUP_SLOTS && rc->GroupStart(set) != nullptr) ++set;
  rc->SetGroupCount(set - 1);
  return true;
}

int Regexp::GetGroupCount() {
  rc->ErrorText().clear();
  return rc->GroupCount();
}

int Regexp::GetGroupLength(int n) {
  rc->ErrorText().clear();
  int slot = Slot(n);
  const char* start = rc->GroupStart(slot);
  const char* end = rc->GroupEnd(slot);
  if (start == nullptr || end == nullptr || end < start) return 0;
  return static_cast<int>(end - start);
}

std::string Regexp::GetGroup(int n) {
  int length = GetGroupLength(n);
  if (length == 0) return std::string();
  return std::string(rc->GroupStart(Slot(n)), static_cast<size_t>(length));
}

const char* Regexp::GetGroupStart(int n) {
  rc->ErrorText().clear();
  return rc->GroupStart(Slot(n));
}
