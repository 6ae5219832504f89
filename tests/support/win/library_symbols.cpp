#include "support/library_symbols.h"

#include <windows.h>

namespace zarn_test {

void* ExportedSymbol(const char* name) {
  HMODULE library = GetModuleHandleA("zarn.dll");
  if (!library) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(library, name));
}

}  // namespace zarn_test
