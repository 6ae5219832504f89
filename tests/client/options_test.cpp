// Reading vantro's command line.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "client/VantroOptions.h"

namespace {

using vantro::ParseCommandLine;
using vantro::VantroOptions;

const std::string kDefaultBus = "";  // not given: ZARNBUS, else the default

struct OptionCase {
  const char* name;
  std::string line;
  std::string bus;
  std::string prefix;
  std::string target;
  bool help;
  std::vector<std::string> complaints;  // fragments, one per expected complaint
};

const std::string k49(49, 'b');
const std::string k50(50, 'b');
const std::string k35(35, 'r');
const std::string k36(36, 'r');
const std::string k99(99, 't');
const std::string k100(100, 't');

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

const OptionCase kCases[] = {
    {"empty_line_keeps_defaults", "", kDefaultBus, "", "notepad", false, {}},
    {"bus_and_prefix",
     "-b 10.0.0.255:2010 -r traffic",
     "10.0.0.255:2010",
     "traffic",
     "notepad",
     false,
     {}},
    {"runs_of_blanks", "   -b    1.2.3.255:99    ", "1.2.3.255:99", "", "notepad", false, {}},
    {"unknown_words_ignored", "foo -B x -rr y -b z", "z", "", "notepad", false, {}},
    {"help_alone", "-h", kDefaultBus, "", "notepad", true, {}},
    {"help_stops_the_walk", "-b 1.1.1.1:5 -h -r late", "1.1.1.1:5", "", "notepad", true, {}},
    {"help_taken_as_bus_address", "-b -h", "-h", "", "notepad", true, {}},
    {"help_taken_as_prefix", "-r -h", kDefaultBus, "-h", "notepad", true, {}},
    {"bus_value_seen_by_the_later_checks", "-b -r pre", "-r", "pre", "notepad", false, {}},
    {"prefix_value_not_seen_by_earlier_check", "-r -b x", kDefaultBus, "-b", "notepad", false, {}},
    {"appli_quoted_with_blanks_then_more",
     "-appli \"My Class\" -b 9.9.9.255:1",
     "9.9.9.255:1",
     "",
     "My Class",
     false,
     {}},
    {"appli_unquoted_takes_the_rest",
     "-appli My Class -b 9.9.9.255:1",
     kDefaultBus,
     "",
     "My Class -b 9.9.9.255:1",
     false,
     {}},
    {"appli_value_seen_as_help", "-appli -h", kDefaultBus, "", "-h", true, {}},
    {"appli_leading_quotes_skipped",
     "-appli \"\"\"Gedit\" -r x",
     kDefaultBus,
     "x",
     "Gedit",
     false,
     {}},
    {"bus_as_last_word_ignored", "-r pre -b", kDefaultBus, "pre", "notepad", false, {}},
    {"prefix_as_last_word_ignored", "-b 1.1.1.1:1 -r", "1.1.1.1:1", "", "notepad", false, {}},
    {"appli_as_last_word_ignored", "-appli", kDefaultBus, "", "notepad", false, {}},
    {"appli_with_only_a_blank_ignored", "-appli ", kDefaultBus, "", "notepad", false, {}},
    {"bus_of_49_fits", "-b " + k49, k49, "", "notepad", false, {}},
    {"bus_of_50_refused",
     "-b " + k50 + " -r ok",
     kDefaultBus,
     "ok",
     "notepad",
     false,
     {"vantro: -b value of 50 characters refused"}},
    {"prefix_of_35_fits", "-r " + k35, kDefaultBus, k35, "notepad", false, {}},
    {"prefix_of_36_refused",
     "-r " + k36,
     kDefaultBus,
     "",
     "notepad",
     false,
     {"vantro: -r value of 36 characters refused"}},
    {"target_of_99_fits", "-appli " + k99, kDefaultBus, "", k99, false, {}},
    {"target_of_100_refused",
     "-appli \"" + k100 + "\" -b 1.1.1.1:1",
     "1.1.1.1:1",
     "",
     "notepad",
     false,
     {"vantro: -appli value of 100 characters refused"}},
    {"refused_value_keeps_the_earlier_one",
     "-b 1.1.1.1:1 -b " + k50,
     "1.1.1.1:1",
     "",
     "notepad",
     false,
     {"keeping \"1.1.1.1:1\""}},
    {"options_match_exactly", "-b1.1.1.1:1 -help -H", kDefaultBus, "", "notepad", false, {}},
};

class CommandLine : public ::testing::TestWithParam<OptionCase> {};

TEST_P(CommandLine, ReadsTheSettings) {
  const OptionCase& c = GetParam();
  VantroOptions o = ParseCommandLine(c.line.c_str());
  EXPECT_EQ(o.busAddress, c.bus);
  EXPECT_EQ(o.classPrefix, c.prefix);
  EXPECT_EQ(o.targetClass, c.target);
  EXPECT_EQ(o.help, c.help);
  ASSERT_EQ(o.complaints.size(), c.complaints.size());
  for (size_t i = 0; i < c.complaints.size(); ++i)
    EXPECT_NE(o.complaints[i].find(c.complaints[i]), std::string::npos) << o.complaints[i];
}

INSTANTIATE_TEST_SUITE_P(Options, CommandLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OptionCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(CommandLine, NullReadsAsEmpty) {
  VantroOptions o = ParseCommandLine(nullptr);
  EXPECT_EQ(std::string(o.busAddress), kDefaultBus);
  EXPECT_FALSE(o.help);
}

TEST(CommandLineFromArgs, QuotesArgumentsWithBlanksAndDropsEmptyOnes) {
  const char* argv[] = {"vantro", "-appli", "My Class", "", "-b", "1.1.1.1:1"};
  const std::string line = vantro::CommandLineFromArgs(6, argv);
  EXPECT_EQ(line, "-appli \"My Class\" -b 1.1.1.1:1");
  VantroOptions o = ParseCommandLine(line.c_str());
  EXPECT_EQ(std::string(o.targetClass), "My Class");
  EXPECT_EQ(std::string(o.busAddress), "1.1.1.1:1");
}

struct DelayCase {
  const char* line;
  unsigned delayMs;
  bool refuseDie;
  const char* complaint;  // fragment, or empty
};

TEST(CommandLine, ReadsTheDelayAndTheDieRefusal) {
  const DelayCase cases[] = {
      {"", 0, false, ""},
      {"-d 25", 25, false, ""},
      {"-d 0 --refuse-die", 0, true, ""},
      {"--refuse-die -d 10000", 10000, true, ""},
      {"-d 10001", 0, false, "vantro: -d value \"10001\" refused (milliseconds from 0 to 10000)"},
      {"-d 5 -d x1", 5, false, "vantro: -d value \"x1\" refused"},
      {"-d -5", 0, false, "vantro: -d value \"-5\" refused"},
      {"-d", 0, false, ""},  // no value: ignored
      {"-d -h", 0, false, "\"-h\" refused"},
      {"--refuse-dies -refuse-die", 0, false, ""},
  };
  for (const DelayCase& c : cases) {
    const VantroOptions o = ParseCommandLine(c.line);
    EXPECT_EQ(o.keyDelayMs, c.delayMs) << c.line;
    EXPECT_EQ(o.refuseDie, c.refuseDie) << c.line;
    if (*c.complaint == '\0') {
      EXPECT_TRUE(o.complaints.empty()) << c.line << ": " << o.complaints[0];
    } else {
      ASSERT_EQ(o.complaints.size(), 1u) << c.line;
      EXPECT_NE(o.complaints[0].find(c.complaint), std::string::npos) << o.complaints[0];
    }
  }
  // The value is the current word, so the later checks see it.
  EXPECT_TRUE(ParseCommandLine("-d -h").help);
}

// The help starts with the four lines vantro always had, then names the
// later options and every key token; no line feed at the end.
TEST(Help, KeepsItsFirstLinesAndNamesEveryOptionAndKeyName) {
  const std::string help = vantro::kHelpText;
  const std::string first =
      "Parameters\n\t -r : [r]egexp \"regular expression\"\n"
      "\t -b : [b]us address ip_adress:port\n\t -h : [h]elp\n";
  EXPECT_EQ(help.compare(0, first.size(), first), 0) << help;
  EXPECT_NE(help.back(), '\n');
  for (const char* word : {" -d ", " --refuse-die ", " *c ", " +c ", " /r /b /s /t ", " */NAME ",
                           " +/NAME ", "Escape", "Up", "Down", "Left", "Right", "Home", "End",
                           "PageUp", "PageDown", "Delete", "Insert", "F1..F12"})
    EXPECT_NE(help.find(word), std::string::npos) << word;
  EXPECT_STREQ(vantro::kHelpTitle, "Vantro 1.1 Help");
}

}  // namespace
