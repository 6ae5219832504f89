#include "bus/Protocol.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "support/trace_capture.h"

using namespace zarn_protocol;

// Byte names for the tables; adjacent literals keep a following letter out
// of the hex escape.
#define STX "\x02"
#define ETX "\x03"
#define LF "\n"

namespace {

struct WriteCase {
  const char* what;
  int type;
  int id;
  const char* arg;  // null: no argument
  std::string bytes;
};

const WriteCase kWriteCases[] = {
    {"StartSubscriptions", 6, 3412, "Monitor", "6 3412" STX "Monitor" LF},
    {"AddRegexp", 1, 0, "^status (.*) (.*)", "1 0" STX "^status (.*) (.*)" LF},
    {"EndSubscriptions", 5, 0, nullptr, "5 0" STX LF},
    {"Msg with two captures", 2, 0, "on" ETX "ready" ETX, "2 0" STX "on" ETX "ready" ETX LF},
    {"Msg without captures", 2, 4, "", "2 4" STX LF},
    {"RemoveRegexp", 4, 2, "", "4 2" STX LF},
    {"DirectMsg", 7, 17, "reload", "7 17" STX "reload" LF},
    {"Die", 8, 0, nullptr, "8 0" STX LF},
    {"empty and missing argument give the same bytes", 3, 3, "", "3 3" STX LF},
    {"STX and ETX in a text go unchanged", 7, 1, "a" STX "b" ETX "c",
     "7 1" STX "a" STX "b" ETX "c" LF},
    {"CR is carried, none is added", 3, 3, "x\r", "3 3" STX "x\r" LF},
    {"negative numbers", -1, -25, "t", "-1 -25" STX "t" LF},
    {"extreme numbers", INT_MIN, INT_MAX, nullptr, "-2147483648 2147483647" STX LF},
    {"high bytes as they are", 7, 0, "\xe9t\xe9", "7 0" STX "\xe9t\xe9" LF},
};

class Write : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Write, BytesOfTheLine) {
  const WriteCase& c = GetParam();
  ProtocolLine line;
  ASSERT_TRUE(FormatLine(line, c.type, c.id, c.arg));
  EXPECT_EQ(std::string(line.Text(), line.Length()), c.bytes);
  EXPECT_EQ(std::strlen(line.Text()), line.Length());
}

// What is written reads back as the same type, id and argument.
TEST_P(Write, ReadsBackThroughTheReader) {
  const WriteCase& c = GetParam();
  ProtocolLine line;
  ASSERT_TRUE(FormatLine(line, c.type, c.id, c.arg));
  std::string body(line.Text(), line.Length() - 1);  // the framing removes the LF
  ParsedLine parsed{};
  ASSERT_TRUE(ParseLine(&body[0], parsed));
  EXPECT_EQ(parsed.type, c.type);
  EXPECT_EQ(parsed.id, c.id);
  EXPECT_EQ(std::string(parsed.arg), c.arg ? c.arg : "");
}

INSTANTIATE_TEST_SUITE_P(Lines, Write, ::testing::ValuesIn(kWriteCases));

// Msg arguments built from captures, as the publisher does.
struct CaptureCase {
  const char* what;
  std::vector<std::string> captures;
  std::string bytes;
};

const CaptureCase kCaptureCases[] = {
    {"two captures", {"on", "ready"}, "2 0" STX "on" ETX "ready" ETX LF},
    {"no capture", {}, "2 0" STX LF},
    {"one empty capture", {""}, "2 0" STX ETX LF},
    {"empty capture between", {"a", "", "b"}, "2 0" STX "a" ETX ETX "b" ETX LF},
    {"capture holding an STX", {"x" STX "y"}, "2 0" STX "x" STX "y" ETX LF},
};

class Captures : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(Captures, BuildTheMsgArgument) {
  const CaptureCase& c = GetParam();
  ProtocolLine line;
  line.Begin(kMsg, 0);
  for (const std::string& s : c.captures) line.AppendCapture(s.data(), s.size());
  ASSERT_TRUE(line.Finish());
  EXPECT_EQ(std::string(line.Text(), line.Length()), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Msg, Captures, ::testing::ValuesIn(kCaptureCases));

struct ReadCase {
  const char* what;
  std::string line;  // without its LF
  bool accepted;
  int type;
  int id;
  std::string arg;
  std::vector<std::string> arguments;  // the arg split at ETX
};

const ReadCase kReadCases[] = {
    {"no STX", "5 0", false, 0, 0, "", {}},
    {"text between id and STX ignored", "2 0 extra text" STX "a" ETX, true, 2, 0, "a" ETX, {"a"}},
    {"leading blanks", "  7 17" STX "x", true, 7, 17, "x", {"x"}},
    {"one number only", "25" STX, false, 0, 0, "", {}},
    {"empty line", "", false, 0, 0, "", {}},
    {"blanks only", "   ", false, 0, 0, "", {}},
    {"Msg with zero arguments", "2 3" STX, true, 2, 3, "", {}},
    {"adjacent ETX give an empty argument",
     "2 0" STX "a" ETX ETX "b" ETX,
     true,
     2,
     0,
     "a" ETX ETX "b" ETX,
     {"a", "", "b"}},
    {"text after the last ETX", "2 0" STX "a" ETX "b", true, 2, 0, "a" ETX "b", {"a", "b"}},
    {"lone ETX", "2 0" STX ETX, true, 2, 0, ETX, {""}},
    {"no ETX at all", "2 0" STX "abc", true, 2, 0, "abc", {"abc"}},
    {"CR kept as last byte", "7 1" STX "x\r", true, 7, 1, "x\r", {"x\r"}},
    {"type above the table", "9 0" STX, true, 9, 0, "", {}},
    {"negative type", "-1 0" STX, true, -1, 0, "", {}},
    {"further STX belong to the argument",
     "7 5" STX "a" STX "b",
     true,
     7,
     5,
     "a" STX "b",
     {"a" STX "b"}},
    {"any white space around the numbers", "\t3\r\n\v\f4" STX "e", true, 3, 4, "e", {"e"}},
    {"no white space between when a sign follows", "1-2" STX, true, 1, -2, "", {}},
    {"plus signs", "+5 +6" STX, true, 5, 6, "", {}},
    {"sign without digits", "- 1" STX, false, 0, 0, "", {}},
    {"letter before the type", "x 1" STX, false, 0, 0, "", {}},
    {"STX before the numbers", STX "1 2", false, 0, 0, "", {}},
    {"STX right after the type", "7" STX "1 2", false, 0, 0, "", {}},
    {"leading zeros", "007 010" STX, true, 7, 10, "", {}},
    {"hex is not read: one number", "0x10 1" STX, false, 0, 0, "", {}},
    // Out of range saturates, so a huge type never wraps onto a known one.
    {"type that would wrap to 1", "4294967297 0" STX, true, INT_MAX, 0, "", {}},
    {"too large numbers saturate",
     "2147483648 -99999999999999999999" STX,
     true,
     INT_MAX,
     INT_MIN,
     "",
     {}},
};

class Read : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Read, FieldsOfTheLine) {
  const ReadCase& c = GetParam();
  std::string buffer = c.line;
  ParsedLine parsed{-7, -7, nullptr};
  ASSERT_EQ(ParseLine(&buffer[0], parsed), c.accepted);
  EXPECT_EQ(buffer, c.line);  // parsing leaves the line alone
  if (!c.accepted) {
    EXPECT_EQ(parsed.arg, nullptr);
    return;
  }
  EXPECT_EQ(parsed.type, c.type);
  EXPECT_EQ(parsed.id, c.id);
  ASSERT_NE(parsed.arg, nullptr);
  EXPECT_EQ(std::string(parsed.arg), c.arg);
  EXPECT_GE(parsed.arg, &buffer[0]);
  EXPECT_LE(parsed.arg, &buffer[0] + buffer.size());

  const char* argv[kMaxMsgArguments];
  int argc = SplitMsgArguments(parsed.arg, argv);
  ASSERT_EQ(argc, static_cast<int>(c.arguments.size()));
  for (int i = 0; i < argc; ++i) {
    EXPECT_EQ(std::string(argv[i]), c.arguments[i]) << "argument " << i;
    // The arguments live in the line itself.
    EXPECT_GE(argv[i], &buffer[0]);
    EXPECT_LE(argv[i], &buffer[0] + buffer.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, Read, ::testing::ValuesIn(kReadCases));

std::string Body(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// A line as long as the reader takes is written whole, also past 1023
// bytes; one byte more is refused with a trace line and nothing to send.
TEST(Limits, LineUpToTheReadersLimitIsWrittenWhole) {
  const std::string head = "7 17" STX;
  for (std::size_t total :
       {std::size_t(1023), std::size_t(1024), std::size_t(2000), kMaxLineBody}) {
    std::string arg = Body(total - head.size());
    ProtocolLine line;
    ASSERT_TRUE(FormatLine(line, 7, 17, arg.c_str())) << total;
    EXPECT_EQ(std::string(line.Text(), line.Length()), head + arg + LF);
  }
}

TEST(Limits, LongerLineIsRefusedWithATraceLine) {
  zarn_test::TraceCapture capture;
  const std::string head = "7 17" STX;
  for (std::size_t total : {kMaxLineBody + 1, std::size_t(10000)}) {
    capture.Clear();
    std::string arg = Body(total - head.size());
    ProtocolLine line;
    EXPECT_FALSE(FormatLine(line, 7, 17, arg.c_str())) << total;
    EXPECT_TRUE(capture.Has("Zarn: line type 7 id 17 not sent, longer than 4095 bytes\n"));
    EXPECT_LE(line.Length(), kMaxLineBody);
    EXPECT_EQ(std::strlen(line.Text()), line.Length());
  }
}

// A refused line leaves the buffer fit for the next one.
TEST(Limits, BufferIsReusableAfterARefusal) {
  zarn_test::TraceCapture capture;
  ProtocolLine line;
  std::string big = Body(5000);
  EXPECT_FALSE(FormatLine(line, 2, 1, big.c_str()));
  ASSERT_TRUE(FormatLine(line, 8, 0, nullptr));
  EXPECT_EQ(std::string(line.Text(), line.Length()), "8 0" STX LF);
}

// Captures that together pass the limit refuse the whole Msg, even when
// later pieces would fit in what is left.
TEST(Limits, MsgPastTheLimitIsRefusedWhole) {
  zarn_test::TraceCapture capture;
  const std::string head = "2 3" STX;
  std::string first = Body(kMaxLineBody - head.size() - 2);  // leaves room for 2 bytes
  ProtocolLine line;
  line.Begin(kMsg, 3);
  line.AppendCapture(first.data(), first.size());  // fits with its ETX: 1 byte left
  line.AppendCapture("xy", 2);                     // does not fit
  line.AppendCapture("", 0);                       // would fit, must not be written
  EXPECT_FALSE(line.Finish());
  EXPECT_TRUE(capture.Has("Zarn: line type 2 id 3 not sent, longer than 4095 bytes\n"));

  line.Begin(kMsg, 3);
  line.AppendCapture(first.data(), first.size());
  line.AppendCapture("", 0);  // exactly the limit
  ASSERT_TRUE(line.Finish());
  EXPECT_EQ(line.Length(), kMaxLineBody + 1);
  EXPECT_EQ(std::string(line.Text(), line.Length()), head + first + ETX + ETX + LF);
}

// An LF in an argument would split the line at the reader, a NUL would cut
// it: such lines are refused, not sent broken.
TEST(Limits, ArgumentThatTheLineCannotCarryIsRefused) {
  zarn_test::TraceCapture capture;
  ProtocolLine line;
  EXPECT_FALSE(FormatLine(line, 7, 1, "one" LF "7 2" STX "two"));
  EXPECT_TRUE(
      capture.Has("Zarn: line type 7 id 1 not sent, its argument holds a LF or NUL byte\n"));

  capture.Clear();
  const char capture_with_nul[] = {'a', '\0', 'b'};
  line.Begin(kMsg, 4);
  line.AppendCapture(capture_with_nul, sizeof capture_with_nul);
  EXPECT_FALSE(line.Finish());
  EXPECT_TRUE(
      capture.Has("Zarn: line type 2 id 4 not sent, its argument holds a LF or NUL byte\n"));
}

// The ETX closing each capture is its only delimiter: a capture holding
// one would arrive as two arguments, so the Msg is not sent. An ETX in an
// argument that is not a capture (a direct text) goes as it is.
TEST(Limits, CaptureHoldingAnEtxRefusesTheMsg) {
  struct Case {
    const char* what;
    std::vector<std::string> captures;
  };
  const Case cases[] = {
      {"ETX inside", {"etx" ETX "here"}},
      {"ETX alone", {ETX}},
      {"ETX at the end of a later capture", {"fine", "tail" ETX}},
      {"ETX first", {ETX "x", "y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zarn_test::TraceCapture capture;
    ProtocolLine line;
    line.Begin(kMsg, 6);
    for (const std::string& s : c.captures) line.AppendCapture(s.data(), s.size());
    EXPECT_FALSE(line.Finish());
    EXPECT_TRUE(capture.Has("Zarn: line type 2 id 6 not sent, a capture holds an ETX byte\n"));
  }
  // The next line built in the same buffer is not spoilt by it.
  ProtocolLine line;
  zarn_test::TraceCapture capture;
  line.Begin(kMsg, 6);
  line.AppendCapture("a" ETX, 2);
  EXPECT_FALSE(line.Finish());
  line.Begin(kMsg, 7);
  line.AppendCapture("ok", 2);
  ASSERT_TRUE(line.Finish());
  EXPECT_EQ(std::string(line.Text(), line.Length()), "2 7" STX "ok" ETX LF);
  ASSERT_TRUE(FormatLine(line, kDirectMsg, 1, "a" ETX "b"));
  EXPECT_EQ(std::string(line.Text(), line.Length()), "7 1" STX "a" ETX "b" LF);
}

std::string Arguments(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "a" + std::to_string(i) + ETX;
  return s;
}

TEST(Limits, FortyArgumentsAreDeliveredWithoutATrace) {
  zarn_test::TraceCapture capture;
  std::string arg = Arguments(kMaxMsgArguments);
  const char* argv[kMaxMsgArguments];
  ASSERT_EQ(SplitMsgArguments(&arg[0], argv), kMaxMsgArguments);
  EXPECT_EQ(std::string(argv[39]), "a39");
  EXPECT_TRUE(capture.Lines().empty());
}

// Past 40, the first 40 arrive intact and the trace says how many were lost.
TEST(Limits, ArgumentsBeyondFortyAreDroppedWithATraceLine) {
  struct {
    int sent;
    std::string trace;
  } cases[] = {
      {41, "Zarn: Msg with 41 arguments, 1 dropped beyond the first 40\n"},
      {100, "Zarn: Msg with 100 arguments, 60 dropped beyond the first 40\n"},
  };
  for (const auto& c : cases) {
    zarn_test::TraceCapture capture;
    std::string arg = Arguments(c.sent);
    // Guard entries after the table show a write past its end.
    struct {
      const char* argv[kMaxMsgArguments];
      const char* guard[4];
    } table{{}, {"g", "g", "g", "g"}};
    ASSERT_EQ(SplitMsgArguments(&arg[0], table.argv), kMaxMsgArguments);
    for (int i = 0; i < kMaxMsgArguments; ++i)
      EXPECT_EQ(std::string(table.argv[i]), "a" + std::to_string(i));
    for (const char* g : table.guard) EXPECT_STREQ(g, "g");
    EXPECT_TRUE(capture.Has(c.trace)) << c.sent;
  }
}

}  // namespace
