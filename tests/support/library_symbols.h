// Test helper: a function the shared library exports, looked up by name
// the way a program that loads it would: dlsym on POSIX, GetProcAddress
// in zarn.dll on Windows.
#pragma once

namespace zarn_test {

// ExportedSymbol: the address of the library's export name; null when the
// library exports no such name.
void* ExportedSymbol(const char* name);

}  // namespace zarn_test
