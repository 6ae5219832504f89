// Test helper: a scope in which the process can open no new descriptor,
// for checking how the library takes running out of them. POSIX lowers
// RLIMIT_NOFILE to 0; Windows has no per-process handle limit to lower.
#pragma once

namespace zarn_test {

class NoNewDescriptors {
 public:
  // Supported: false where the system cannot deny new descriptors.
  static bool Supported();
  // NoNewDescriptors: from now on opening a descriptor fails (EMFILE).
  NoNewDescriptors();
  // ~NoNewDescriptors: the limit as it was.
  ~NoNewDescriptors();
  NoNewDescriptors(const NoNewDescriptors&) = delete;
  NoNewDescriptors& operator=(const NoNewDescriptors&) = delete;

 private:
  unsigned long long m_saved = 0;
};

}  // namespace zarn_test
