// Test helpers: the process's open descriptors and threads as Linux lists
// them under /proc, for checking that nothing is left behind.
#pragma once

#include <dirent.h>

#include <cstring>

namespace zarn_test {

// CountEntries: the entries of dir but . and ..; -1 when it cannot be read.
// Under /proc/self/fd the descriptor reading it is left out.
inline int CountEntries(const char* dir) {
  DIR* d = opendir(dir);
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - (std::strcmp(dir, "/proc/self/fd") == 0 ? 1 : 0);  // the one opendir holds
}
inline int OpenDescriptors() { return CountEntries("/proc/self/fd"); }
inline int Threads() { return CountEntries("/proc/self/task"); }

}  // namespace zarn_test
