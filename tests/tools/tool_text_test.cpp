// The zarn tool's pure logic: escaping of what it prints, number parsing,
// the command line and the shell's line language.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/MessageFormat.h"
#include "tools/ShellCommand.h"
#include "tools/ToolOptions.h"
#include "tools/ToolText.h"

using namespace zarn_tool;

namespace {

struct EscapeCase {
  std::string input;
  std::string expected;
};

TEST(ToolText, EscapeFieldTable) {
  const EscapeCase cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      {"a\tb", "a\\tb"},
      {"line\nbreak\r", "line\\nbreak\\r"},
      {"back\\slash", "back\\\\slash"},
      {std::string("\x02\x03", 2), "\\x02\\x03"},  // STX and ETX
      {std::string("nul\0in", 6), "nul\\x00in"},
      {"\x7f", "\\x7f"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},                // UTF-8 e-acute kept
      {"\xe2\x82\xac 5", "\xe2\x82\xac 5"},          // euro sign kept
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},      // 4-byte sequence kept
      {"\xe9t\xe9", "\\xe9t\\xe9"},                  // Latin-1 bytes escaped
      {"\xc3", "\\xc3"},                             // cut sequence
      {"\xc3(", "\\xc3("},                           // bad continuation
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong '/'
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},           // overlong, 3 bytes
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xc2\x85", "\\xc2\\x85"},                    // C1 control NEL
      {"\xc2\xa0", "\xc2\xa0"},                      // no-break space kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeField(c.input), c.expected) << "input bytes: " << c.input.size();
  }
}

TEST(ToolText, EscapedFieldsNeverHoldSeparators) {
  // Whatever the bytes, an escaped field holds no TAB, LF or CR, so the
  // line splits into exactly its fields.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string escaped = EscapeField(all);
  EXPECT_EQ(escaped.find('\t'), std::string::npos);
  EXPECT_EQ(escaped.find('\n'), std::string::npos);
  EXPECT_EQ(escaped.find('\r'), std::string::npos);
}

TEST(ToolText, MessageLineIsTabSeparated) {
  const char* captures[] = {"Notepad", "-h -i /r", "", "tab\there"};
  EXPECT_EQ(FormatMessageLine("Vantro", 0, 4, captures),
            "Vantro\t0\tNotepad\t-h -i /r\t\ttab\\there\n");
  EXPECT_EQ(FormatMessageLine("My App", 12, 0, nullptr), "My App\t12\n");
  EXPECT_EQ(FormatMessageLine(nullptr, 3, 0, nullptr), "\t3\n");
  const char* odd[] = {"a\nb"};
  EXPECT_EQ(FormatMessageLine("p\tq", 1, 1, odd), "p\\tq\t1\ta\\nb\n");
}

TEST(ToolText, ParseCountTable) {
  struct Case {
    const char* text;
    long min, max;
    bool ok;
    long value;
  };
  const Case cases[] = {
      {"0", 0, 10, true, 0},
      {"10", 0, 10, true, 10},
      {"11", 0, 10, false, 0},
      {"007", 0, 10, true, 7},
      {"", 0, 10, false, 0},
      {"-1", 0, 10, false, 0},
      {"+1", 0, 10, false, 0},
      {" 1", 0, 10, false, 0},
      {"1x", 0, 10, false, 0},
      {"0", 1, 65535, false, 0},
      {"65535", 1, 65535, true, 65535},
      {"99999999999999999999999", 0, 100000, false, 0},
  };
  for (const auto& c : cases) {
    long value = -42;
    EXPECT_EQ(ParseCount(c.text, c.min, c.max, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : -42) << c.text;
  }
  long value = 0;
  EXPECT_FALSE(ParseCount(nullptr, 0, 1, &value));
}

TEST(ToolText, ParseSecondsTable) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"5", true, 5},        {"0", true, 0},
      {"0.5", true, 0.5},    {"2.25", true, 2.25},
      {".5", true, 0.5},     {"3.", true, 3},
      {"", false, 0},        {".", false, 0},
      {"1.2.3", false, 0},   {"-1", false, 0},
      {"1e3", false, 0},     {"86400", true, 86400},
      {"86400.5", false, 0}, {"99999999999", false, 0},
  };
  for (const auto& c : cases) {
    double value = -1;
    EXPECT_EQ(ParseSeconds(c.text, &value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
  }
}

// --- command line ---

struct ParseOutcome {
  bool ok;
  ToolOptions options;
  std::string error;
};

ParseOutcome Parse(std::vector<const char*> words) {
  words.insert(words.begin(), "zarn");
  ParseOutcome out;
  out.ok = ParseCommandLine(static_cast<int>(words.size()), words.data(), &out.options, &out.error);
  return out;
}

TEST(ToolOptions, AcceptedCommandLines) {
  auto listen = Parse({"listen", "-b", "127.255.255.255:4000", "-n", "Watcher", "^a (.*)", "b"});
  ASSERT_TRUE(listen.ok) << listen.error;
  EXPECT_EQ(listen.options.command, Command::kListen);
  EXPECT_EQ(listen.options.domain, "127.255.255.255:4000");
  EXPECT_EQ(listen.options.name, "Watcher");
  EXPECT_EQ(listen.options.arguments, (std::vector<std::string>{"^a (.*)", "b"}));

  auto send = Parse({"send", "hello", "--peers", "3", "--timeout=0.5", "-", "--bus=:4001"});
  ASSERT_TRUE(send.ok) << send.error;
  EXPECT_EQ(send.options.command, Command::kSend);
  EXPECT_EQ(send.options.peers, 3);
  EXPECT_DOUBLE_EQ(send.options.timeoutSeconds, 0.5);
  EXPECT_TRUE(send.options.readStdin);
  EXPECT_EQ(send.options.domain, ":4001");
  EXPECT_EQ(send.options.name, "zarn-send");  // default name of the form
  EXPECT_EQ(send.options.arguments, (std::vector<std::string>{"hello", "-"}));

  auto defaults = Parse({"send", "x"});
  ASSERT_TRUE(defaults.ok);
  EXPECT_EQ(defaults.options.peers, 1);
  EXPECT_DOUBLE_EQ(defaults.options.timeoutSeconds, 5);
  EXPECT_FALSE(defaults.options.readStdin);
  EXPECT_TRUE(defaults.options.domain.empty());  // ZARNBUS, then the library default

  // "--" lets a message or pattern start with '-'.
  auto dashed = Parse({"send", "--", "-h", "--peers"});
  ASSERT_TRUE(dashed.ok) << dashed.error;
  EXPECT_FALSE(dashed.options.help);
  EXPECT_EQ(dashed.options.arguments, (std::vector<std::string>{"-h", "--peers"}));

  auto shell = Parse({"shell", "--name", "Me"});
  ASSERT_TRUE(shell.ok);
  EXPECT_EQ(shell.options.command, Command::kShell);
  EXPECT_EQ(shell.options.name, "Me");
}

TEST(ToolOptions, OptionsOfTheNewerForms) {
  struct Case {
    std::vector<const char*> words;
    // What the line must set; the rest keeps the defaults checked above.
    Command command;
    long count;
    double timeout;
    bool timeoutGiven;
    OutputForm form;
    bool timestamps;
    bool quiet;
    long peers;
    std::vector<std::string> waitFor;
    std::vector<std::string> arguments;
  };
  using F = OutputForm;
  const Case cases[] = {
      {{"listen", "--count", "3", "p"},
       Command::kListen,
       3,
       5,
       false,
       F::kText,
       false,
       false,
       1,
       {},
       {"p"}},
      {{"listen", "--timeout=0.25", "--json", "-t", "p", "q"},
       Command::kListen,
       0,
       0.25,
       true,
       F::kJson,
       true,
       false,
       1,
       {},
       {"p", "q"}},
      {{"listen", "--raw", "--time", "-q", "p"},
       Command::kListen,
       0,
       5,
       false,
       F::kRaw,
       true,
       true,
       1,
       {},
       {"p"}},
      {{"listen", "--json", "--json", "p"},
       Command::kListen,
       0,
       5,
       false,
       F::kJson,
       false,
       false,
       1,
       {},
       {"p"}},
      // Naming the peers to wait for drops the default count of one...
      {{"send", "--wait-for", "Monitor", "--wait-for=Vantro", "m"},
       Command::kSend,
       0,
       5,
       false,
       F::kText,
       false,
       false,
       0,
       {"Monitor", "Vantro"},
       {"m"}},
      // ...but not a count given on the line.
      {{"send", "--peers", "2", "--wait-for", "Monitor", "-q", "m"},
       Command::kSend,
       0,
       5,
       false,
       F::kText,
       false,
       true,
       2,
       {"Monitor"},
       {"m"}},
      {{"request", "--timeout", "2", "--raw", "^pong (.*)", "ping"},
       Command::kRequest,
       0,
       2,
       true,
       F::kRaw,
       false,
       false,
       1,
       {},
       {"^pong (.*)", "ping"}},
      {{"request", "--", "^pong (.*)", "-dashed"},
       Command::kRequest,
       0,
       5,
       false,
       F::kText,
       false,
       false,
       1,
       {},
       {"^pong (.*)", "-dashed"}},
      // peers gathers for one second unless told otherwise.
      {{"peers"}, Command::kPeers, 0, 1, false, F::kText, false, false, 1, {}, {}},
      {{"peers", "--timeout", "3"}, Command::kPeers, 0, 3, true, F::kText, false, false, 1, {}, {}},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.words);
    SCOPED_TRACE(c.words[0] + std::string(" ") + (c.words.size() > 1 ? c.words[1] : ""));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.command, c.command);
    EXPECT_EQ(r.options.count, c.count);
    EXPECT_DOUBLE_EQ(r.options.timeoutSeconds, c.timeout);
    EXPECT_EQ(r.options.timeoutGiven, c.timeoutGiven);
    EXPECT_EQ(r.options.form, c.form);
    EXPECT_EQ(r.options.timestamps, c.timestamps);
    EXPECT_EQ(r.options.quiet, c.quiet);
    EXPECT_EQ(r.options.peers, c.peers);
    EXPECT_EQ(r.options.waitFor, c.waitFor);
    EXPECT_EQ(r.options.arguments, c.arguments);
    EXPECT_EQ(r.options.name, DefaultName(c.command));
  }
}

// --matching waits for peers whose patterns match; like --wait-for it
// drops the default of one peer unless --peers is given. --patterns is
// a flag of the peers form.
TEST(ToolOptions, MatchingAndPatterns) {
  struct Case {
    std::vector<const char*> words;
    long matching;
    long peers;
    bool patterns;
  };
  const Case cases[] = {
      {{"send", "m"}, 0, 1, false},
      {{"send", "--matching", "1", "m"}, 1, 0, false},
      {{"send", "--matching=3", "--peers", "2", "m"}, 3, 2, false},
      {{"peers"}, 0, 1, false},
      {{"peers", "--patterns"}, 0, 1, true},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.words);
    SCOPED_TRACE(c.words[0] + std::string(" ") + (c.words.size() > 1 ? c.words[1] : ""));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.matching, c.matching);
    EXPECT_EQ(r.options.peers, c.peers);
    EXPECT_EQ(r.options.patterns, c.patterns);
  }
}

TEST(ToolOptions, VersionOnEveryForm) {
  for (const auto& words : std::vector<std::vector<const char*>>{
           {"--version"}, {"version"}, {"listen", "--version"}, {"peers", "--version"}}) {
    auto r = Parse(words);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.options.version) << words[0];
  }
  EXPECT_EQ(VersionText().rfind("zarn ", 0), 0u);
  EXPECT_EQ(VersionText().back(), '\n');
}

TEST(ToolOptions, HelpOnEveryForm) {
  const std::vector<std::vector<const char*>> lines = {
      {"--help"}, {"-h"}, {"help"}, {"listen", "--help"}, {"send", "-h"}, {"shell", "--help"},
  };
  for (const auto& words : lines) {
    auto r = Parse(words);
    EXPECT_TRUE(r.ok) << words[0] << ": " << r.error;
    EXPECT_TRUE(r.options.help) << words[0];
  }
  // An unknown option is still reported when --help comes before it.
  EXPECT_FALSE(Parse({"listen", "-h", "--no-such"}).ok);
  for (Command c :
       {Command::kListen, Command::kSend, Command::kShell, Command::kRequest, Command::kPeers})
    EXPECT_NE(std::string(HelpText(c)).find("Exit codes"), std::string::npos);
  // What a newcomer to bindings needs to know, and where it is said.
  EXPECT_NE(std::string(HelpText(Command::kListen)).find("Only the captures travel"),
            std::string::npos);
  EXPECT_NE(std::string(HelpText(Command::kListen)).find("'(.*)' shows whole messages"),
            std::string::npos);
  EXPECT_NE(std::string(HelpText(Command::kSend)).find("5 a message was too long"),
            std::string::npos);
}

TEST(ToolOptions, RefusedCommandLines) {
  struct Case {
    std::vector<const char*> words;
    const char* errorFragment;
  };
  const Case cases[] = {
      {{}, "no command"},
      {{"lisen", "x"}, "unknown command 'lisen'"},
      {{"listen"}, "needs at least one PATTERN"},
      {{"send"}, "needs at least one MESSAGE"},
      {{"shell", "extra"}, "takes no arguments"},
      {{"listen", "-x", "a"}, "unknown option '-x' for 'zarn listen'"},
      {{"listen", "--peers", "2", "a"}, "unknown option '--peers'"},  // send only
      {{"send", "-b"}, "option '-b' needs a value"},
      {{"send", "x", "--name"}, "option '--name' needs a value"},
      {{"send", "--peers", "many", "x"}, "--peers needs a whole number"},
      {{"send", "--peers", "-1", "x"}, "--peers needs a whole number"},
      {{"send", "--timeout", "soon", "x"}, "--timeout needs a number of seconds"},
      {{"send", "-b", "127.255.255.255", "x"}, "has no ':PORT'"},
      {{"send", "-b", "127.255.255.255:", "x"}, "needs a port from 1 to 65535"},
      {{"send", "-b", "127.255.255.255:70000", "x"}, "needs a port from 1 to 65535"},
      {{"send", "-b", "host:20x", "x"}, "needs a port from 1 to 65535"},
      {{"send", "-", "-"}, "only once"},
      {{"send", "a\nb"}, "cannot hold a line break"},
      {{"listen", "a\nb"}, "cannot hold a line break"},
      {{"send", "-n", "", "x"}, "non-empty"},
      {{"send", "-n", "two\nlines", "x"}, "non-empty"},
      {{"send", "--help=yes"}, "takes no value"},
      {{"listen", "--count", "0", "p"}, "--count needs a whole number from 1"},
      {{"listen", "--count", "x", "p"}, "--count needs a whole number from 1"},
      {{"listen", "--raw", "--json", "p"}, "--raw and --json cannot be given together"},
      {{"listen", "--wait-for", "X", "p"}, "unknown option '--wait-for'"},  // send only
      {{"send", "--count", "1", "m"}, "unknown option '--count'"},          // listen only
      {{"send", "--json", "m"}, "unknown option '--json'"},
      {{"send", "--wait-for", "", "m"}, "--wait-for needs a non-empty peer name"},
      {{"send", "--matching", "0", "m"}, "--matching needs a whole number from 1 to 100000"},
      {{"send", "--matching", "two", "m"}, "--matching needs a whole number from 1"},
      {{"listen", "--matching", "1", "p"}, "unknown option '--matching'"},  // send only
      {{"send", "--patterns", "m"}, "unknown option '--patterns'"},         // peers only
      {{"peers", "--patterns=yes"}, "takes no value"},
      {{"request", "^p (.*)"}, "needs a PATTERN and a MESSAGE"},
      {{"request", "a", "b", "c"}, "needs a PATTERN and a MESSAGE"},
      {{"request", "a\nb", "m"}, "a pattern cannot hold a line break"},
      {{"request", "p", "a\nb"}, "a message cannot hold a line break"},
      {{"peers", "extra"}, "'zarn peers' takes no arguments"},
      {{"peers", "--count", "2"}, "unknown option '--count' for 'zarn peers'"},
      {{"shell", "--timeout", "1"}, "unknown option '--timeout' for 'zarn shell'"},
      {{"shell", "--raw"}, "unknown option '--raw'"},
      {{"listen", "-q=1", "p"}, "unknown option '-q=1'"},
      {{"listen", "--quiet=1", "p"}, "takes no value"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.words);
    EXPECT_FALSE(r.ok) << c.errorFragment;
    EXPECT_NE(r.error.find(c.errorFragment), std::string::npos)
        << "error was: " << r.error << "; expected: " << c.errorFragment;
    EXPECT_EQ(r.error.find('\n'), std::string::npos);  // one-line messages
  }
}

// Resolves only the names the table says exist, so no test needs a network.
bool FakeResolves(const std::string& host) { return host == "localhost" || host == "bushost"; }

TEST(ToolOptions, DomainAddressesTable) {
  struct Case {
    const char* domain;
    bool ok;
    const char* errorFragment;
  };
  const Case cases[] = {
      {"127.255.255.255:2010", true, ""},
      {":2011", true, ""},  // the default address
      {"192.168.1.255,10.0.0.255:2010", true, ""},
      {"192.168.1.255, 10.0.0.255\t224.1.2.3:2010", true, ""},
      {"localhost:2010", true, ""},
      {"bushost,127.0.0.1:2010", true, ""},
      {"0.0.0.0:1", true, ""},
      {"foo:2010", false, "'foo' is neither an IPv4 address nor a host name that resolves"},
      {"127.0.0.1,foo:2010", false, "'foo' is neither"},
      {"300.1.1.1:2010", false, "'300.1.1.1' is not an IPv4 address"},
      {"1.2.3:2010", false, "'1.2.3' is not an IPv4 address"},
      {"1.2.3.4.5:2010", false, "'1.2.3.4.5' is not an IPv4 address"},
      {"1..3.4:2010", false, "'1..3.4' is not an IPv4 address"},
      {"1.2.3.0004:2010", false, "is not an IPv4 address"},
      {" :2010", false, "holds separators but no address"},
      {",,:2010", false, "holds separators but no address"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(CheckDomainAddresses(c.domain, FakeResolves, &error), c.ok) << c.domain;
    EXPECT_NE(error.find(c.errorFragment), std::string::npos) << c.domain << ": " << error;
  }
}

// --- the forms of a received message ---

TEST(MessageFormat, JsonStringTable) {
  const EscapeCase cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"a\tb\nc\rd\be\ff", "\"a\\tb\\nc\\rd\\be\\ff\""},
      {std::string("\x02\x03\0", 3), "\"\\u0002\\u0003\\u0000\""},
      {"\x7f", "\"\\u007f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xc2\x85", "\"\\u0085\""},                    // C1 control, well-formed
      {"\xe9t\xe9", "\"\\udce9t\\udce9\""},           // Latin-1 bytes
      {"\xc3", "\"\\udcc3\""},                        // cut sequence
      {"\xc0\xaf", "\"\\udcc0\\udcaf\""},             // overlong
      {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},  // encoded surrogate
      {"/", "\"/\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JsonString(c.input.data(), c.input.size()), c.expected) << c.input;
}

TEST(MessageFormat, TimeIsUtcIso8601WithMilliseconds) {
  using namespace std::chrono;
  const std::pair<long long, const char*> cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400123LL, "2000-02-29T00:00:00.123Z"},  // leap day
      {1798013108999LL, "2026-12-23T08:05:08.999Z"},
      {4107542399000LL, "2100-02-28T23:59:59.000Z"},  // 2100 is no leap year
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatTime(system_clock::time_point(milliseconds(c.first))), c.second);
}

TEST(MessageFormat, EachForm) {
  const char* captures[] = {"a\tb", "\xc3\xa9", ""};
  ReceivedMessage m;
  m.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(0));
  m.peer = "My \"App\"";
  m.host = "127.0.0.1";
  m.binding = 4;
  m.pattern = "^x (.*) (.*) (.*)";
  m.argc = 3;
  m.argv = captures;
  const char* stamp = "1970-01-01T00:00:00.000Z\t";
  EXPECT_EQ(FormatReceived(OutputForm::kText, false, m), "My \"App\"\t4\ta\\tb\t\xc3\xa9\t\n");
  EXPECT_EQ(FormatReceived(OutputForm::kText, true, m),
            stamp + std::string("My \"App\"\t4\ta\\tb\t\xc3\xa9\t\n"));
  EXPECT_EQ(FormatReceived(OutputForm::kRaw, false, m), "a\tb\t\xc3\xa9\t\n");
  EXPECT_EQ(FormatReceived(OutputForm::kRaw, true, m), stamp + std::string("a\tb\t\xc3\xa9\t\n"));
  const std::string json =
      "{\"time\":\"1970-01-01T00:00:00.000Z\",\"peer\":\"My \\\"App\\\"\",\"host\":\"127.0.0.1\","
      "\"binding\":4,\"pattern\":\"^x (.*) (.*) "
      "(.*)\",\"captures\":[\"a\\tb\",\"\xc3\xa9\",\"\"]}\n";
  EXPECT_EQ(FormatReceived(OutputForm::kJson, false, m), json);
  EXPECT_EQ(FormatReceived(OutputForm::kJson, true, m), json);  // the time is always there
  m.argc = 0;
  EXPECT_EQ(FormatReceived(OutputForm::kRaw, false, m), "\n");
  EXPECT_NE(FormatReceived(OutputForm::kJson, false, m).find("\"captures\":[]}"),
            std::string::npos);
}

// --- the shell's line language ---

TEST(ShellCommand, ParseTable) {
  struct Case {
    std::string line;
    ShellCommand::Kind kind;
    std::string text;
    std::string peer;
    int id;
  };
  using K = ShellCommand;
  const Case cases[] = {
      {"", K::kEmpty, "", "", 0},
      {"   ", K::kEmpty, "", "", 0},
      {"hello world", K::kPublish, "hello world", "", 0},
      {"  leading blanks kept", K::kPublish, "  leading blanks kept", "", 0},
      {"with cr\r", K::kPublish, "with cr", "", 0},
      {":send :starts with colon", K::kPublish, ":starts with colon", "", 0},
      {":send  two blanks", K::kPublish, " two blanks", "", 0},
      {":bind ^status (.*) (.*)", K::kBind, "^status (.*) (.*)", "", 0},
      {":bind  x", K::kBind, " x", "", 0},
      {":unbind 3", K::kUnbind, "", "", 3},
      {":peers", K::kPeers, "", "", 0},
      {":direct Monitor 17 reload now", K::kDirect, "reload now", "Monitor", 17},
      {":direct Monitor -2 x", K::kDirect, "x", "Monitor", -2},
      {":direct Monitor 5", K::kDirect, "", "Monitor", 5},
      {":die Vantro", K::kDie, "", "Vantro", 0},
      {":help", K::kHelp, "", "", 0},
      {":quit", K::kQuit, "", "", 0},
  };
  for (const auto& c : cases) {
    ShellCommand got = ParseShellLine(c.line);
    EXPECT_EQ(got.kind, c.kind) << c.line;
    EXPECT_EQ(got.text, c.text) << c.line;
    EXPECT_EQ(got.peer, c.peer) << c.line;
    EXPECT_EQ(got.id, c.id) << c.line;
  }
}

TEST(ShellCommand, MistakesAreExplained) {
  const std::pair<const char*, const char*> cases[] = {
      {":bind", ":bind needs a PATTERN"},
      {":send", ":send needs a TEXT"},
      {":unbind", ":unbind needs one binding number"},
      {":unbind x", ":unbind needs one binding number"},
      {":unbind -1", ":unbind needs one binding number"},
      {":unbind 1 2", ":unbind needs one binding number"},
      {":direct", ":direct needs PEER ID TEXT"},
      {":direct Monitor", ":direct needs PEER ID TEXT"},
      {":direct Monitor x text", ":direct needs PEER ID TEXT"},
      {":die", ":die needs one PEER"},
      {":die a b", ":die needs one PEER"},
      {":peers now", ":peers takes no argument"},
      {":frobnicate", "unknown command ':frobnicate'"},
      {":", "unknown command ':'"},
  };
  for (const auto& c : cases) {
    ShellCommand got = ParseShellLine(c.first);
    EXPECT_EQ(got.kind, ShellCommand::kError) << c.first;
    EXPECT_NE(got.text.find(c.second), std::string::npos) << c.first << " -> " << got.text;
  }
  EXPECT_NE(std::string(ShellHelpText()).find(":direct PEER ID TEXT"), std::string::npos);
}

}  // namespace
