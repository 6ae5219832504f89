#include "support/descriptor_limit.h"

#include <sys/resource.h>

namespace zarn_test {

bool NoNewDescriptors::Supported() { return true; }

NoNewDescriptors::NoNewDescriptors() {
  rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  m_saved = limit.rlim_cur;
  limit.rlim_cur = 0;
  setrlimit(RLIMIT_NOFILE, &limit);
}

NoNewDescriptors::~NoNewDescriptors() {
  rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(m_saved);
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace zarn_test
