// Internal to the pattern engine (use Regexp.h): the error table shared by
// the compiler and the matcher.
#pragma once

#include <string>

namespace zarn_regexp {

// RegexpErrorMessage: the message of code, or "Unknown error" for a code
// not in the table. Thread-safe (the table is constant).
const char* RegexpErrorMessage(int code);

// regerror: writes "regerror: <message>\n" through ZarnTrace, then stores
// the message in errorText (the text of the object on whose behalf it runs).
void regerror(int code, std::string& errorText);
// regerror: the same for a caller that keeps no text of its own: traces
// and returns the (constant) message.
const char* regerror(int code);

}  // namespace zarn_regexp
