#include "platform/limits.h"

#include <sys/resource.h>

namespace zarn_platform {

unsigned OpenFileLimit() {
  const unsigned kNoLimit = 1u << 20;
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > kNoLimit)
    return kNoLimit;
  return static_cast<unsigned>(limit.rlim_cur);
}

}  // namespace zarn_platform
