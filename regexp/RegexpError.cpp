#include "regexp/RegexpError.h"

#include "platform/trace.h"

namespace zarn_regexp {

namespace {

struct ErrorEntry {
  int code;
  const char* message;
};

// Searched in order; code 0 ends the table and answers for unknown codes.
const ErrorEntry kErrors[] = {
    {1, "NULL argument to regexec"},
    {2, "corrupted regexp"},
    {3, "regexp corruption"},
    {4, "corrupted pointers"},
    {5, "internal error: bad call of regrepeat"},
    {10, "NULL argument to regcomp"},
    {11, "regexp too big"},
    {12, "too many ()"},
    {13, "unterminated ()"},
    {14, "unmatched ()"},
    {15, "internal error: junk on end"},
    {16, "*+ operand could be empty"},
    {17, "nested *?+"},
    {18, "invalid [] range"},
    {19, "unmatched []"},
    {20, "internal error: \\0|) unexpected"},
    {21, "?+* follows nothing"},
    {22, "trailing \\"},
    {23, "regexp too complex"},
    {0, "Unknown error"},
};

}  // namespace

const char* RegexpErrorMessage(int code) {
  const ErrorEntry* e = kErrors;
  while (e->code != 0 && e->code != code) ++e;
  return e->message;
}

void regerror(int code, std::string& errorText) { errorText = regerror(code); }

const char* regerror(int code) {
  const char* message = RegexpErrorMessage(code);
  ZarnTrace("regerror: %s\n", message);
  return message;
}

}  // namespace zarn_regexp
