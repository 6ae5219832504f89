// Test helpers: the test process's own environment variables, as the
// library's getenv reads them (setenv/unsetenv on POSIX, _putenv_s on
// Windows).
#pragma once

namespace zarn_test {

// SetEnvironment: name=value from now on.
void SetEnvironment(const char* name, const char* value);
// UnsetEnvironment: name no longer set.
void UnsetEnvironment(const char* name);

}  // namespace zarn_test
