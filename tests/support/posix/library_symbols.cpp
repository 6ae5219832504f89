#include "support/library_symbols.h"

#include <dlfcn.h>

namespace zarn_test {

void* ExportedSymbol(const char* name) { return dlsym(RTLD_DEFAULT, name); }

}  // namespace zarn_test
