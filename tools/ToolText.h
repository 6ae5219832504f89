// Text helpers of the zarn command-line tool: the escaped, tab-separated
// form of what the tool prints, and the reading of numbers it is given.
// Pure functions without state; callable from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace zarn_tool {

// EscapeField: the bytes of one field in a form a person reads and a script
// splits at TABs. Backslash, TAB, LF and CR become \\ \t \n \r; any other
// byte below 0x20, DEL, and bytes from 0x80 that do not form a well-formed
// UTF-8 sequence of a printable character become \xHH (lower-case hex).
// Well-formed UTF-8 (no overlong forms, surrogates or C1 controls) is kept
// as it is, so non-ASCII text stays readable.
std::string EscapeField(const char* data, std::size_t length);
std::string EscapeField(const std::string& text);

// DecodeUtf8: the code point of the well-formed UTF-8 sequence of at most
// left bytes at data (no overlong form, no surrogate, at most U+10FFFF),
// its length in *length; 0 in *length (and 0 returned) when the bytes
// there are not one.
unsigned long DecodeUtf8(const unsigned char* data, std::size_t left, std::size_t* length);

// FormatMessageLine: one received message as the tool prints it: the
// escaped peer name, the binding number and each escaped capture, separated
// by TABs, ending with LF. A null peer name prints as an empty field.
std::string FormatMessageLine(const char* peerName, int bindingId, int argc,
                              const char* const* argv);

// ParseCount: a whole number from min to max written in decimal digits only
// (no sign, no blanks). False, with value untouched, otherwise.
bool ParseCount(const char* text, long min, long max, long* value);

// ParseSeconds: a non-negative decimal number of seconds such as 5, 0.5 or
// 2.25 (digits, at most one point, at most 86400). False otherwise.
bool ParseSeconds(const char* text, double* value);

// HasLineBreak: true when text holds an LF byte. The line protocol cannot
// carry LF, so names, patterns and messages holding one are refused.
bool HasLineBreak(const std::string& text);

}  // namespace zarn_tool
