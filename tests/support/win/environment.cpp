#include "support/environment.h"

#include <cstdlib>

namespace zarn_test {

void SetEnvironment(const char* name, const char* value) { _putenv_s(name, value); }
// An empty value removes the variable.
void UnsetEnvironment(const char* name) { _putenv_s(name, ""); }

}  // namespace zarn_test
