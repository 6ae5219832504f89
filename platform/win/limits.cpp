#include "platform/limits.h"

namespace zarn_platform {

// Windows counts sockets against no per-process descriptor limit; the
// figure bounds what a process may sensibly keep open.
unsigned OpenFileLimit() { return 16384; }

}  // namespace zarn_platform
