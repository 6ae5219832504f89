// The library's version, the project's one version given by the build.
#include "bus/Zarn.h"

#ifndef ZARN_VERSION
#error "ZARN_VERSION must be defined by the build (the project's version)"
#endif

const char* Zarn::GetVersion() { return ZARN_VERSION; }
