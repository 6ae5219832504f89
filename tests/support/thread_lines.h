// Test helpers for streams written by several threads at once: each thread
// sends numbered lines, and the stream must hold every thread's lines
// whole, once each and in that thread's order (threads interleave freely).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace zarn_test {

// ThreadLine: line number i of thread t, "tT I payload\n".
inline std::string ThreadLine(int t, int i) {
  return "t" + std::to_string(t) + " " + std::to_string(i) + " payload\n";
}

// ExpectThreadLinesInOrder: stream holds lines 0 to lines-1 of each thread
// 0 to threads-1, as ThreadLine writes them, each thread's in order.
inline void ExpectThreadLinesInOrder(const std::string& stream, int threads, int lines) {
  std::istringstream in(stream);
  std::string line;
  std::vector<int> next(threads, 0);
  while (std::getline(in, line)) {
    int t = -1, i = -1;
    char word[16] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "t%d %d %15s", &t, &i, word), 3) << line;
    ASSERT_TRUE(t >= 0 && t < threads) << line;
    ASSERT_EQ(i, next[t]) << line;
    ASSERT_STREQ(word, "payload");
    ++next[t];
  }
  for (int t = 0; t < threads; ++t) EXPECT_EQ(next[t], lines) << "thread " << t;
}

}  // namespace zarn_test
