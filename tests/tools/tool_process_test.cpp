// The zarn program end to end: real processes on a bus domain of the
// test's own, talking through the library over loopback.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/plain_sockets.h"

using zarn_test::ChildProcess;

namespace {

const std::string kTool = ZARN_TOOL_PATH;
const std::vector<std::string> kNoBus = {"ZARNBUS"};

// A listener on domain, ready once it has joined.
struct Listener {
  Listener(const std::string& domain, const std::vector<std::string>& args)
      : process(kTool, Args(domain, args), {}, kNoBus) {}
  static std::vector<std::string> Args(const std::string& domain,
                                       const std::vector<std::string>& args) {
    std::vector<std::string> all = {"listen", "-b", domain};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  ChildProcess process;
};

int RunToEnd(ChildProcess& p) { return p.WaitExit(std::chrono::seconds(30)); }

TEST(ToolProcess, ListenAndSendExchangeMessages) {
  std::string domain = zarn_test::TestDomain();
  // The listener takes its domain from ZARNBUS, the sender from -b.
  ChildProcess listen(kTool, {"listen", "-n", "Watcher", "^hello (.*) (.*)", "^bye$", "tab(.*)"},
                      {"ZARNBUS=" + domain});
  ASSERT_TRUE(listen.WaitStderr("listening on " + domain)) << listen.Stderr();

  ChildProcess send(kTool,
                    {"send", "-b", domain, "--timeout", "20", "hello big world", "bye", "tab\there",
                     "nobody wants this"},
                    {}, kNoBus);
  EXPECT_EQ(RunToEnd(send), 0) << send.Stderr();
  EXPECT_EQ(send.Stdout(), "3 Msg lines sent\n");

  ASSERT_TRUE(listen.WaitStdout("zarn-send\t2\t\\there\n")) << listen.Stdout();
  EXPECT_EQ(listen.Stdout(),
            "zarn-send\t0\tbig\tworld\n"
            "zarn-send\t1\n"
            "zarn-send\t2\t\\there\n");
  EXPECT_NE(listen.Stderr().find("zarn-send connected from 127.0.0.1"), std::string::npos)
      << listen.Stderr();
  EXPECT_TRUE(listen.WaitStderr("zarn-send disconnected")) << listen.Stderr();

  listen.CloseStdin();  // end of input ends the listener
  EXPECT_EQ(RunToEnd(listen), 0);
}

TEST(ToolProcess, SendExitCodes) {
  std::string domain = zarn_test::TestDomain();
  struct Case {
    const char* what;
    bool withListener;
    std::vector<std::string> args;
    int exitCode;
    const char* out;
    const char* errFragment;
  };
  const Case cases[] = {
      {"no peer before the time-out",
       false,
       {"--timeout", "0.3", "x"},
       2,
       "0 Msg lines sent\n",
       "time-out: 0 of 1 peers connected"},
      {"not waiting and nobody there", false, {"--peers", "0", "x"}, 1, "0 Msg lines sent\n", ""},
      {"a peer whose patterns do not match",
       true,
       {"--timeout", "20", "other text"},
       1,
       "0 Msg lines sent\n",
       ""},
      {"a matching peer",
       true,
       {"--timeout", "20", "ping 1", "ping 2"},
       0,
       "2 Msg lines sent\n",
       ""},
      {"fewer peers than asked, still published",
       true,
       {"--peers", "2", "--timeout", "1", "ping 3"},
       2,
       "1 Msg line sent\n",
       "time-out: 1 of 2 peers connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Listener> listener;
    if (c.withListener) {
      listener.reset(new Listener(domain, {"^ping (.*)"}));
      ASSERT_TRUE(listener->process.WaitStderr("listening on")) << listener->process.Stderr();
    }
    std::vector<std::string> args = {"send", "-b", domain};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ChildProcess send(kTool, args, {}, kNoBus);
    EXPECT_EQ(RunToEnd(send), c.exitCode) << send.Stderr();
    EXPECT_EQ(send.Stdout(), c.out);
    EXPECT_NE(send.Stderr().find(c.errFragment), std::string::npos) << send.Stderr();
  }
}

// The line protocol cannot carry an ETX inside a capture: that Msg line is
// not sent, and the tool says why; a pattern that does not capture it
// still gets its line.
TEST(ToolProcess, SendSaysWhyAMessageHoldingEtxWasNotSent) {
  std::string domain = zarn_test::TestDomain();
  Listener listener(domain, {"^etx(.*)", "^etx"});
  ASSERT_TRUE(listener.process.WaitStderr("listening on")) << listener.process.Stderr();
  ChildProcess send(kTool, {"send", "-b", domain, "--timeout", "20", "etx\x03here"}, {}, kNoBus);
  EXPECT_EQ(RunToEnd(send), 0) << send.Stderr();
  EXPECT_EQ(send.Stdout(), "1 Msg line sent\n");
  EXPECT_NE(send.Stderr().find("zarn: 1 Msg line not sent: a capture would hold the message's "
                               "ETX byte (0x03), which the line protocol cannot carry\n"),
            std::string::npos)
      << send.Stderr();
  ASSERT_TRUE(listener.process.WaitStdout("zarn-send\t1\n")) << listener.process.Stdout();
  EXPECT_EQ(listener.process.Stdout(), "zarn-send\t1\n");
}

TEST(ToolProcess, SendInterruptedWhileWaiting) {
  // Ctrl+C must not wait for the time-out.
  ChildProcess send(kTool, {"send", "-b", zarn_test::TestDomain(), "--timeout", "600", "x"}, {},
                    kNoBus);
  ASSERT_TRUE(send.WaitStderr("waiting for 1 peer")) << send.Stderr();
  send.Signal(SIGINT);
  EXPECT_EQ(send.WaitExit(std::chrono::seconds(10)), 1);
  EXPECT_NE(send.Stderr().find("interrupted before anything was sent"), std::string::npos)
      << send.Stderr();
  EXPECT_EQ(send.Stdout(), "");
}

TEST(ToolProcess, SendReadsMessagesFromStandardInput) {
  std::string domain = zarn_test::TestDomain();
  Listener listener(domain, {"^line (.*)"});
  ASSERT_TRUE(listener.process.WaitStderr("listening on")) << listener.process.Stderr();

  // Arguments and standard input mix in order; empty lines are skipped, a
  // CR before LF is dropped, a last line without LF still counts.
  ChildProcess send(
      kTool, {"send", "-b", domain, "--timeout", "20", "line first", "-", "line last"}, {}, kNoBus);
  send.Write("line one\n\nline two\r\nline \xe9t\xe9\nline three");
  send.CloseStdin();
  EXPECT_EQ(RunToEnd(send), 0) << send.Stderr();
  EXPECT_EQ(send.Stdout(), "6 Msg lines sent\n");
  ASSERT_TRUE(listener.process.WaitStdout("\tlast\n")) << listener.process.Stdout();
  EXPECT_EQ(listener.process.Stdout(),
            "zarn-send\t0\tfirst\n"
            "zarn-send\t0\tone\n"
            "zarn-send\t0\ttwo\n"
            "zarn-send\t0\t\\xe9t\\xe9\n"
            "zarn-send\t0\tthree\n"
            "zarn-send\t0\tlast\n");
}

TEST(ToolProcess, ListenAndShellEndCleanly) {
  struct Case {
    const char* what;
    const char* command;
    const char* ready;         // printed once the command has joined its domain
    std::vector<int> signals;  // none: close standard input
  };
  // Two signals in a row: the second one lands while the first one's stop
  // is under way, and must not end the program with a signal's status.
  const Case cases[] = {
      {"listen, end of input", "listen", "listening on", {}},
      {"listen, Ctrl+C", "listen", "listening on", {SIGINT}},
      {"listen, SIGTERM", "listen", "listening on", {SIGTERM}},
      {"listen, Ctrl+C then SIGTERM", "listen", "listening on", {SIGINT, SIGTERM}},
      {"shell, end of input", "shell", "shell on", {}},
      {"shell, Ctrl+C", "shell", "shell on", {SIGINT}},
      {"shell, SIGTERM", "shell", "shell on", {SIGTERM}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {c.command, "-b", zarn_test::TestDomain()};
    if (std::string(c.command) == "listen") args.push_back("x");
    ChildProcess tool(kTool, args, {}, kNoBus);
    ASSERT_TRUE(tool.WaitStderr(c.ready)) << tool.Stderr();
    for (int sig : c.signals) tool.Signal(sig);
    if (c.signals.empty()) tool.CloseStdin();
    EXPECT_EQ(RunToEnd(tool), 0) << tool.Stderr();
  }
}

TEST(ToolProcess, ListenEndsWhenItsOutputIsNoLongerRead) {
  std::string domain = zarn_test::TestDomain();
  // head takes one line and leaves; the next message the listener prints
  // finds no reader, which must end the listener (its input stays open).
  ChildProcess pipeline("/bin/bash",
                        {"-c", "'" + kTool + "' listen -b " + domain + " '^m (.*)' | head -n 1"},
                        {}, kNoBus);
  ASSERT_TRUE(pipeline.WaitStderr("listening on")) << pipeline.Stderr();
  int status = -1;
  for (int i = 0; i < 10 && status < 0; ++i) {
    // Until head has gone a message may still fit the pipe, so publish
    // again until the pipeline ends (bounded).
    std::string message = i == 0 ? "m one" : "m again";
    ChildProcess send(kTool, {"send", "-b", domain, "--timeout", "20", message}, {}, kNoBus);
    EXPECT_EQ(RunToEnd(send), 0) << send.Stderr();
    status = pipeline.WaitExit(std::chrono::seconds(1));
  }
  EXPECT_EQ(status, 0) << pipeline.Stderr();
  EXPECT_EQ(pipeline.Stdout(), "zarn-send\t0\tone\n");
}

TEST(ToolProcess, BadPatternsAreReportedWithTheEngineError) {
  struct Case {
    std::vector<std::string> patterns;
    const char* error;
  };
  const Case cases[] = {
      {{"ok (.*)", "a(b"}, "zarn: bad pattern 'a(b': unterminated ()\n"},
      {{"*a"}, "zarn: bad pattern '*a': ?+* follows nothing\n"},
      {{"[z-a]"}, "zarn: bad pattern '[z-a]': invalid [] range\n"},
  };
  for (const auto& c : cases) {
    Listener listener(zarn_test::TestDomain(), c.patterns);
    EXPECT_EQ(RunToEnd(listener.process), 3);
    EXPECT_EQ(listener.process.Stderr(), c.error);
    EXPECT_EQ(listener.process.Stdout(), "");
  }
}

TEST(ToolProcess, HelpAndCommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exitCode;
    const char* outFragment;
    const char* errFragment;
  };
  const Case cases[] = {
      {{"--help"}, {}, 0, "Usage: zarn COMMAND", ""},
      {{"listen", "--help"}, {}, 0, "Usage: zarn listen", ""},
      {{"send", "-h"}, {}, 0, "2 fewer than N peers connected in time", ""},
      {{"shell", "--help"}, {}, 0, "Usage: zarn shell", ""},
      {{}, {}, 3, "", "zarn: no command given"},
      {{"send", "--peers", "x", "m"}, {}, 3, "", "zarn: --peers needs a whole number"},
      {{"listen", "--bogus", "p"}, {}, 3, "", "zarn: unknown option '--bogus' for 'zarn listen'"},
      {{"send", "-b", "nocolon", "m"}, {}, 3, "", "has no ':PORT'"},
      {{"send", "m"}, {"ZARNBUS=127.255.255.255"}, 3, "", "zarn: ZARNBUS: bus domain"},
  };
  for (const auto& c : cases) {
    ChildProcess p(kTool, c.args, c.env, kNoBus);
    EXPECT_EQ(RunToEnd(p), c.exitCode);
    EXPECT_NE(p.Stdout().find(c.outFragment), std::string::npos) << p.Stdout();
    EXPECT_NE(p.Stderr().find(c.errFragment), std::string::npos) << p.Stderr();
  }
}

TEST(ToolProcess, ShellPublishesBindsListsAndAddressesPeers) {
  std::string domain = zarn_test::TestDomain();
  Listener watcher(domain, {"-n", "Watcher", "^to watcher (.*)"});
  ASSERT_TRUE(watcher.process.WaitStderr("listening on")) << watcher.process.Stderr();

  ChildProcess shell(kTool, {"shell", "-b", domain, "-n", "Console"}, {}, kNoBus);
  ASSERT_TRUE(shell.WaitStderr("Watcher connected from 127.0.0.1")) << shell.Stderr();

  shell.Write(":peers\n");
  ASSERT_TRUE(shell.WaitStdout("Watcher\t127.0.0.1\n")) << shell.Stdout();

  shell.Write("to watcher hi there\n");
  ASSERT_TRUE(watcher.process.WaitStdout("Console\t0\thi there\n")) << watcher.process.Stdout();
  EXPECT_TRUE(shell.WaitStderr("zarn: 1 Msg line sent"));

  shell.Write(":bind ^from (.*)\n");
  ASSERT_TRUE(shell.WaitStderr("binding 0: ^from (.*)")) << shell.Stderr();
  ChildProcess send(kTool, {"send", "-b", domain, "--peers", "2", "--timeout", "20", "from afar"},
                    {}, kNoBus);
  EXPECT_EQ(RunToEnd(send), 0) << send.Stderr();
  ASSERT_TRUE(shell.WaitStdout("zarn-send\t0\tafar\n")) << shell.Stdout();

  // Once unbound, a newcomer's message no longer reaches the shell.
  shell.Write(":unbind 5\n");
  EXPECT_TRUE(shell.WaitStderr("no binding 5")) << shell.Stderr();
  shell.Write(":unbind 0\n");
  ASSERT_TRUE(shell.WaitStderr("binding 0 removed")) << shell.Stderr();
  ChildProcess late(kTool, {"send", "-b", domain, "--peers", "2", "--timeout", "20", "from afar"},
                    {}, kNoBus);
  EXPECT_EQ(RunToEnd(late), 1) << late.Stderr();
  EXPECT_EQ(late.Stdout(), "0 Msg lines sent\n");

  shell.Write(":bind (unclosed\n");
  EXPECT_TRUE(shell.WaitStderr("bad pattern '(unclosed': unterminated ()")) << shell.Stderr();
  shell.Write(":frob\n");
  EXPECT_TRUE(shell.WaitStderr("unknown command ':frob'")) << shell.Stderr();
  shell.Write(":direct Nobody 1 x\n");
  EXPECT_TRUE(shell.WaitStderr("no connected peer named 'Nobody'")) << shell.Stderr();

  shell.Write(":direct Watcher 17 reload now\n");
  EXPECT_TRUE(watcher.process.WaitStderr("direct message from Console, id 17: reload now"))
      << watcher.process.Stderr();

  // A die request ends the listener cleanly.
  shell.Write(":die Watcher\n");
  EXPECT_TRUE(watcher.process.WaitStderr("Console asked this program to end"));
  EXPECT_EQ(RunToEnd(watcher.process), 0);
  EXPECT_TRUE(shell.WaitStderr("Watcher disconnected")) << shell.Stderr();

  shell.Write(":quit\n");
  EXPECT_EQ(RunToEnd(shell), 0) << shell.Stderr();
}

}  // namespace
