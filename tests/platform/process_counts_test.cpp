// The test helpers' count of the descriptors (Windows: handles) the process
// holds: the tests that a bus or socket gives everything back compare it.
#include "support/process_counts.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/sockets.h"

using namespace zarn_test;

namespace {

// Every socket opened counts once and every one closed no more, also one
// left far above a run of closed ones (where a count that stops at the first
// free values, or at a table size read before the table grew, misses it).
TEST(ProcessCounts, DescriptorsFollowOpensAndClosesAlsoFarAboveFreeOnes) {
  // The first socket of the process may make something of the system's
  // own, kept for good.
  CloseSocket(socket(AF_INET, SOCK_STREAM, 0));
  const int base = OpenDescriptors();
  ASSERT_GT(base, 0);
  const int kOpened = 600;
  std::vector<RawSocket> held;
  for (int i = 0; i < kOpened; ++i) {
    held.push_back(socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_NE(held.back(), kNoSocket) << i;
  }
  EXPECT_EQ(OpenDescriptors(), base + kOpened);
  for (int i = 0; i + 1 < kOpened; ++i) CloseSocket(held[i]);
  EXPECT_EQ(OpenDescriptors(), base + 1);
  CloseSocket(held.back());
  EXPECT_EQ(OpenDescriptors(), base);
}

}  // namespace
