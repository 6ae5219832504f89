#include "platform/trace.h"

#include <gtest/gtest.h>

#include <string>

#include "support/trace_capture.h"

TEST(Trace, FormatsIntoOneLineAndReachesTheSink) {
  zarn_test::TraceCapture capture;
  ZarnTrace("Connexion de %s:%u\n", "127.0.0.1", 4242u);
  EXPECT_TRUE(capture.Has("Connexion de 127.0.0.1:4242\n"));
}

TEST(Trace, CutsOutputAt4095Characters) {
  zarn_test::TraceCapture capture;
  std::string big(5000, 'x');
  ZarnTrace("%s", big.c_str());
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 4095u);
}

TEST(Trace, AssertionWritesItsMessageAndCarriesOn) {
  zarn_test::TraceCapture capture;
  int line = __LINE__ + 1;
  ZARN_ASSERT_TEXT(1 == 2, "m_hSocket == INVALID_SOCKET");
  std::string expected = std::string("Assert (m_hSocket == INVALID_SOCKET) failed in file ") +
                         __FILE__ + " at line " + std::to_string(line) + "\r\n";
  EXPECT_TRUE(capture.Has(expected));
}
