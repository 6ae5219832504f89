#include "regexp/Regexp.h"

#include "regexp/RegexpProgram.h"

using zarn_regexp::RegexpProgram;

Regexp::Regexp(const char* pattern, bool ignoreCase) : rc(new RegexpProgram(pattern, ignoreCase)) {}

Regexp::~Regexp() { delete rc; }

bool Regexp::IsCompiled() const { return rc->Compiled(); }

std::string Regexp::GetError() const { return rc->ErrorText(); }

Regexp::LiteralKind Regexp::RequiredLiteral(std::string* literal) const {
  literal->assign(rc->Literal());
  return literal->empty() ? kNoLiteral : rc->LiteralAnchored() ? kPrefixLiteral : kRequiredLiteral;
}

bool Regexp::Match(const char* subject, RegexpMatch& result, long& budget) const {
  return rc->regexec(subject, result, budget);
}

bool Regexp::Match(const char* subject) {
  rc->ErrorText().clear();
  return rc->regexec(subject);
}

int Regexp::GetGroupCount() {
  rc->ErrorText().clear();
  return rc->Last().GetGroupCount();
}

int Regexp::GetGroupLength(int n) {
  rc->ErrorText().clear();
  return rc->Last().GetGroupLength(n);
}

std::string Regexp::GetGroup(int n) {
  rc->ErrorText().clear();
  return rc->Last().GetGroup(n);
}

const char* Regexp::GetGroupStart(int n) {
  rc->ErrorText().clear();
  return rc->Last().GetGroupStart(n);
}
