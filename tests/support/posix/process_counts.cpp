#include "support/process_counts.h"

#include <dirent.h>

namespace zarn_test {

const int kDescriptorsPerThread = 0;

namespace {

// CountEntries: the entries of dir but . and ..; -1 when it cannot be read.
int CountEntries(const char* dir) {
  DIR* d = opendir(dir);
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

}  // namespace

int OpenDescriptors() {
  int n = CountEntries("/proc/self/fd");
  return n < 0 ? n : n - 1;  // the one opendir held
}

int Threads() { return CountEntries("/proc/self/task"); }

}  // namespace zarn_test
