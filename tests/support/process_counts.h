// Test helpers: the process's open descriptors (handles on Windows) and
// threads as the system counts them, for checking that nothing is left
// behind. posix/process_counts.cpp reads /proc; win/process_counts.cpp
// asks the process's handle count (under Wine, which has none, it tries
// each handle value) and the system's thread list.
#pragma once

namespace zarn_test {

// OpenDescriptors: the descriptors (Windows: handles) the process holds
// now; -1 when they cannot be counted. Compare counts of one process only.
int OpenDescriptors();
// kDescriptorsPerThread: what OpenDescriptors counts for each thread the
// library runs, besides its sockets: 0 on POSIX; on Windows the thread's
// handle, the wait objects made for it and the thread library's own (a
// bound for the tests, not an exact count).
extern const int kDescriptorsPerThread;
// Threads: the threads of the process now; -1 when they cannot be counted.
int Threads();

}  // namespace zarn_test
