// The zarn program end to end: real processes on a bus domain of the
// test's own, talking through the library over loopback.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/sockets.h"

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
  // The listener takes its domain from ZARNBUS, the sender from -b; its
  // standard input is closed at once, and it does not read it.
  ChildProcess listen(kTool, {"listen", "-n", "Watcher", "^hello (.*) (.*)", "^bye$", "tab(.*)"},
                      {"ZARNBUS=" + domain});
  listen.CloseStdin();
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

  listen.Signal(SIGTERM);
  EXPECT_EQ(RunToEnd(listen), 0);
}

TEST(ToolProcess, ListenBackgroundedByAScriptReceives) {
  // What a new user's script does: `zarn listen ... &` (a background job
  // of a script has /dev/null for standard input), then publishes. The
  // script goes on once its listener has joined (the test says "go"): a
  // sender starting at the same instant may cross connections with it.
  std::string domain = zarn_test::TestDomain();
  const std::string z = "'" + kTool + "'";
  const std::string script =
      z + " listen -b " + domain + " '^job (.*)' & L=$!\n" +
      "trap 'kill $L; wait $L; exit $?' TERM\n" + "read go\n" + z + " send -q -b " + domain +
      " --wait-for zarn-listen --timeout 20 'job done' || exit 9\n" + z + " send -q -b " + domain +
      " --wait-for zarn-listen --timeout 20 'job two' || exit 9\n" + "wait $L\n";
  ChildProcess shell("/bin/bash", {"-c", script}, {}, kNoBus);
  // Whatever happens below, the script and its listener end with the test.
  struct Stop {
    ChildProcess& p;
    ~Stop() { p.Signal(SIGTERM); }
  } stop{shell};
  ASSERT_TRUE(shell.WaitStderr("listening on")) << shell.Stderr();
  shell.Write("go\n");
  ASSERT_TRUE(shell.WaitStdout("zarn-send\t0\ttwo\n")) << shell.Stdout() << shell.Stderr();
  EXPECT_EQ(shell.Stdout(), "zarn-send\t0\tdone\nzarn-send\t0\ttwo\n");
  // The script waits for its listener, which only a signal ends.
  EXPECT_EQ(shell.WaitExit(std::chrono::milliseconds(300)), -1);
  shell.Signal(SIGTERM);  // the script passes it on to its listener
  EXPECT_EQ(RunToEnd(shell), 0) << shell.Stderr();
}

TEST(ToolProcess, ListenCountAndTimeout) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::vector<std::string> messages;  // published once the listener is up; none: nothing
    int exitCode;
    const char* out;
    const char* errFragment;
  };
  const Case cases[] = {
      {"--count ends at once after N messages",
       {"--count", "2"},
       {"c 1", "c 2", "c 3"},
       0,
       "zarn-send\t0\t1\nzarn-send\t0\t2\n",
       ""},
      {"--timeout without a message", {"--timeout", "0.3"}, {}, 2, "", "time-out: no message"},
      {"--timeout met by a message, then --count",
       {"--timeout", "20", "--count", "1"},
       {"c only"},
       0,
       "zarn-send\t0\tonly\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string domain = zarn_test::TestDomain();
    std::vector<std::string> args = c.options;
    args.push_back("^c (.*)");
    Listener listener(domain, args);
    ASSERT_TRUE(listener.process.WaitStderr("listening on")) << listener.process.Stderr();
    if (!c.messages.empty()) {
      std::vector<std::string> send = {"send", "-b", domain, "--timeout", "20"};
      send.insert(send.end(), c.messages.begin(), c.messages.end());
      ChildProcess sender(kTool, send, {}, kNoBus);
      EXPECT_EQ(RunToEnd(sender), 0) << sender.Stderr();
    }
    EXPECT_EQ(listener.process.WaitExit(std::chrono::seconds(10)), c.exitCode)
        << listener.process.Stderr();
    EXPECT_EQ(listener.process.Stdout(), c.out);
    EXPECT_NE(listener.process.Stderr().find(c.errFragment), std::string::npos)
        << listener.process.Stderr();
  }
}

TEST(ToolProcess, ListenJsonParsesAndHoldsTheCapturesExactly) {
  std::string domain = zarn_test::TestDomain();
  Listener listener(domain, {"--json", "-n", "Logger", "^one (.*)", "^two (.*) (.*)$"});
  ASSERT_TRUE(listener.process.WaitStderr("listening on")) << listener.process.Stderr();
  // A quote, a backslash, a TAB, UTF-8, a control byte and a byte that is
  // not UTF-8.
  const std::string tricky = "say \"hi\" \\ back\tslash \xc3\xa9t\xc3\xa9 \x01 \xe9";
  ChildProcess send(kTool, {"send", "-b", domain, "--timeout", "20", "one " + tricky, "two a b"},
                    {}, kNoBus);
  EXPECT_EQ(RunToEnd(send), 0) << send.Stderr();
  ASSERT_TRUE(listener.process.WaitStdout("\"b\"]}\n")) << listener.process.Stdout();

  // Python's json module reads each line back; the captures come back to
  // the very bytes sent (surrogateescape for the byte that is not UTF-8).
  ChildProcess python(
      "python3", {"-c",
                  "import json, sys\n"
                  "for line in sys.stdin:\n"
                  "  o = json.loads(line)\n"
                  "  caps = [c.encode('utf-8', 'surrogateescape').hex() for c in o['captures']]\n"
                  "  print(o['peer'], o['host'], o['binding'], o['pattern'], ' '.join(caps),\n"
                  "        len(o['time']) == 24 and o['time'].endswith('Z'))\n"});
  python.Write(listener.process.Stdout());
  python.CloseStdin();
  EXPECT_EQ(RunToEnd(python), 0) << python.Stderr();
  auto hex = [](const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
      out += digits[b >> 4];
      out += digits[b & 15];
    }
    return out;
  };
  EXPECT_EQ(python.Stdout(), "zarn-send 127.0.0.1 0 ^one (.*) " + hex(tricky) +
                                 " True\n"
                                 "zarn-send 127.0.0.1 1 ^two (.*) (.*)$ 61 62 True\n");
}

TEST(ToolProcess, ListenRawAndTimePrefix) {
  std::string domain = zarn_test::TestDomain();
  Listener listener(domain, {"--raw", "-t", "^r (.*) (.*)"});
  ASSERT_TRUE(listener.process.WaitStderr("listening on")) << listener.process.Stderr();
  ChildProcess send(kTool, {"send", "-b", domain, "--timeout", "20", "r back\\slash \xe9"}, {},
                    kNoBus);
  EXPECT_EQ(RunToEnd(send), 0) << send.Stderr();
  ASSERT_TRUE(listener.process.WaitStdout("\n")) << listener.process.Stdout();
  std::string line = listener.process.Stdout();
  // 2026-12-22T10:05:08.123Z<TAB>back\slash<TAB>\xe9: the bytes as sent.
  ASSERT_GT(line.size(), 25u) << line;
  EXPECT_EQ(line[4], '-');
  EXPECT_EQ(line[10], 'T');
  EXPECT_EQ(line.substr(23, 2), "Z\t");
  EXPECT_EQ(line.substr(25), "back\\slash\t\xe9\n");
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
      {"a named peer that does not come",
       true,
       {"--wait-for", "Nobody", "--timeout", "0.5", "ping 4"},
       2,
       "1 Msg line sent\n",
       "not connected: Nobody"},
      {"a named peer that is there, quietly",
       true,
       {"-q", "--wait-for", "zarn-listen", "--timeout", "20", "ping 5"},
       0,
       "",
       ""},
      {"the longest message the line carries",
       true,
       {"--timeout", "20", "ping " + std::string(4090, 'x')},
       0,
       "1 Msg line sent\n",
       ""},
      {"one byte more: its own error, nothing sent",
       true,
       {"--timeout", "20", "ping 6", "ping " + std::string(4091, 'x')},
       5,
       "",
       "zarn: message too long: 4096 bytes, a line carries at most 4095"},
      {"a line of standard input too long: the others still go",
       true,
       {"--timeout", "20", "-"},
       5,
       "1 Msg line sent\n",
       "zarn: message too long: 5000 bytes"},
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
    send.Write("ping " + std::string(4995, 'y') + "\nping 7\n");
    send.CloseStdin();
    EXPECT_EQ(RunToEnd(send), c.exitCode) << send.Stderr();
    EXPECT_EQ(send.Stdout(), c.out);
    EXPECT_NE(send.Stderr().find(c.errFragment), std::string::npos) << send.Stderr();
    if (c.args[0] == std::string("-q")) {
      EXPECT_EQ(send.Stderr(), "");
    }
    if (c.exitCode == 0 && listener) {
      EXPECT_TRUE(listener->process.WaitStdout(c.args.back().substr(5) + "\n"))
          << listener->process.Stdout().substr(0, 200);
    }
    if (c.exitCode == 5 && c.args.back() != "-") {
      EXPECT_FALSE(listener->process.WaitStdout("\t6\n", std::chrono::milliseconds(300)));
    }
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
  // The end of its input does not end a listener.
  ChildProcess listen(kTool, {"listen", "-b", zarn_test::TestDomain(), "x"}, {}, kNoBus);
  ASSERT_TRUE(listen.WaitStderr("listening on")) << listen.Stderr();
  listen.CloseStdin();
  EXPECT_EQ(listen.WaitExit(std::chrono::milliseconds(500)), -1);
  listen.Signal(SIGTERM);
  EXPECT_EQ(RunToEnd(listen), 0);
}

TEST(ToolProcess, ListenEndsAsSoonAsItsOutputIsClosed) {
  std::string domain = zarn_test::TestDomain();
  // head takes one line and leaves; the listener must notice at once, not
  // at the next message it prints. Its input is closed, as in a script
  // (and --timeout ends it should it fail to notice).
  ChildProcess pipeline(
      "/bin/bash",
      {"-c", "'" + kTool + "' listen -b " + domain +
                 " --timeout 30 '^m (.*)' </dev/null | head -n 1; echo \"${PIPESTATUS[0]}\" >&2"},
      {}, kNoBus);
  ASSERT_TRUE(pipeline.WaitStderr("listening on")) << pipeline.Stderr();
  ChildProcess send(kTool, {"send", "-b", domain, "--timeout", "20", "m one"}, {}, kNoBus);
  EXPECT_EQ(RunToEnd(send), 0) << send.Stderr();
  EXPECT_EQ(pipeline.WaitExit(std::chrono::seconds(10)), 0) << pipeline.Stderr();
  EXPECT_EQ(pipeline.Stdout(), "zarn-send\t0\tone\n");
  EXPECT_NE(pipeline.Stderr().find("\n0\n"), std::string::npos) << pipeline.Stderr();
}

// A responder made of the tool alone: a listener takes count pings and a
// send per ping answers "pong ...", waiting as waitFor says for the peer
// that asked.
std::string ResponderScript(const std::string& domain, int count, const std::string& waitFor) {
  const std::string z = "'" + kTool + "'";
  return z + " listen -n Responder --raw --count " + std::to_string(count) + " --timeout 30 -b " +
         domain + " '^ping (.*)' </dev/null | while IFS= read -r x; do " + z + " send -q -b " +
         domain + " " + waitFor + " --timeout 20 \"pong $x\"; done";
}

TEST(ToolProcess, RequestAnswersFromAResponderMadeOfListenAndSend) {
  std::string domain = zarn_test::TestDomain();
  // A peer with an unrelated pattern is there too: the request must wait
  // for the responder, whose pattern matches.
  Listener unrelated(domain, {"-n", "Unrelated", "^other (.*)"});
  ASSERT_TRUE(unrelated.process.WaitStderr("listening on")) << unrelated.process.Stderr();
  ChildProcess responder("/bin/bash", {"-c", ResponderScript(domain, 5, "--wait-for zarn-request")},
                         {}, kNoBus);
  // A responder is a service already on the bus. (A request starting at
  // the same instant may cross connections with it, and the library may
  // then drop the line queued on the connection it gives up.)
  ASSERT_TRUE(responder.WaitStderr("listening on")) << responder.Stderr();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::string id = std::to_string(round) + " and more";
    ChildProcess request(
        kTool, {"request", "-b", domain, "--timeout", "20", "--raw", "^pong (.*)", "ping " + id},
        {}, kNoBus);
    EXPECT_EQ(RunToEnd(request), 0) << request.Stderr();
    EXPECT_EQ(request.Stdout(), id + "\n");
  }
  EXPECT_EQ(unrelated.process.Stdout(), "");
  // Its listener counted the five requests and ended; the loop follows.
  EXPECT_EQ(RunToEnd(responder), 0) << responder.Stderr();
}

// The request/reply script that --peers 1 got wrong: with two unrelated
// peers on the bus, each send would publish to whichever peer came first.
// --matching 1 waits for a peer whose pattern matches, every round.
TEST(ToolProcess, SendMatchingReachesTheMatchingPeerPastUnrelatedOnes) {
  std::string domain = zarn_test::TestDomain();
  Listener unrelated1(domain, {"-n", "Unrelated1", "^other (.*)"});
  Listener unrelated2(domain, {"-n", "Unrelated2", "^status$"});
  Listener collector(domain, {"-n", "Collector", "--raw", "^pong (.*)"});
  ASSERT_TRUE(unrelated1.process.WaitStderr("listening on")) << unrelated1.process.Stderr();
  ASSERT_TRUE(unrelated2.process.WaitStderr("listening on")) << unrelated2.process.Stderr();
  ASSERT_TRUE(collector.process.WaitStderr("listening on")) << collector.process.Stderr();
  ChildProcess responder("/bin/bash", {"-c", ResponderScript(domain, 10, "--matching 1")}, {},
                         kNoBus);
  ASSERT_TRUE(responder.WaitStderr("listening on")) << responder.Stderr();
  std::string replies;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ChildProcess ping(kTool,
                      {"send", "-b", domain, "--matching", "1", "--timeout", "20",
                       "ping " + std::to_string(round)},
                      {}, kNoBus);
    EXPECT_EQ(RunToEnd(ping), 0) << ping.Stderr();
    EXPECT_EQ(ping.Stdout(), "1 Msg line sent\n");
    replies += std::to_string(round) + "\n";
    EXPECT_TRUE(collector.process.WaitStdout(replies)) << collector.process.Stdout();
  }
  EXPECT_EQ(collector.process.Stdout(), replies);
  EXPECT_EQ(RunToEnd(responder), 0) << responder.Stderr();
  EXPECT_EQ(unrelated1.process.Stdout(), "");
  EXPECT_EQ(unrelated2.process.Stdout(), "");
}

// Too few matching peers: after the time-out the message still goes to
// the one there, and the exit code says the wait failed.
TEST(ToolProcess, SendMatchingTimesOut) {
  std::string domain = zarn_test::TestDomain();
  Listener one(domain, {"-n", "One", "^m (.*)"});
  Listener other(domain, {"-n", "Other", "^n"});
  ASSERT_TRUE(one.process.WaitStderr("listening on")) << one.process.Stderr();
  ASSERT_TRUE(other.process.WaitStderr("listening on")) << other.process.Stderr();
  ChildProcess send(kTool, {"send", "-b", domain, "--matching", "2", "--timeout", "1", "m x"}, {},
                    kNoBus);
  EXPECT_EQ(RunToEnd(send), 2);
  EXPECT_EQ(send.Stdout(), "1 Msg line sent\n");
  EXPECT_NE(send.Stderr().find("time-out: 1 of 2 peers matching 'm x' connected"),
            std::string::npos)
      << send.Stderr();
  EXPECT_TRUE(one.process.WaitStdout("zarn-send\t0\tx\n")) << one.process.Stdout();
}

TEST(ToolProcess, RequestTimesOut) {
  struct Case {
    const char* what;
    bool withPeer;  // a peer whose pattern matches but which never replies
    const char* errFragment;
  };
  const Case cases[] = {
      {"nobody matches", false, "no connected peer's pattern matched the request"},
      {"nobody replies", true, "no reply came"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string domain = zarn_test::TestDomain();
    std::unique_ptr<Listener> silent;
    if (c.withPeer) {
      silent.reset(new Listener(domain, {"^ask (.*)"}));
      ASSERT_TRUE(silent->process.WaitStderr("listening on")) << silent->process.Stderr();
    }
    ChildProcess request(
        kTool,
        {"request", "-b", domain, "--timeout", c.withPeer ? "1" : "0.3", "^answer (.*)", "ask it"},
        {}, kNoBus);
    if (c.withPeer) {
      EXPECT_TRUE(silent->process.WaitStdout("zarn-request\t0\tit\n")) << silent->process.Stdout();
    }
    EXPECT_EQ(RunToEnd(request), 2);
    EXPECT_EQ(request.Stdout(), "");
    EXPECT_NE(request.Stderr().find(c.errFragment), std::string::npos) << request.Stderr();
  }
  ChildProcess tooLong(
      kTool, {"request", "-b", zarn_test::TestDomain(), "^a (.*)", "q " + std::string(4094, 'x')},
      {}, kNoBus);
  EXPECT_EQ(RunToEnd(tooLong), 5);
  EXPECT_NE(tooLong.Stderr().find("message too long: 4096 bytes"), std::string::npos)
      << tooLong.Stderr();
}

TEST(ToolProcess, PeersListsNameHostAndPort) {
  std::string domain = zarn_test::TestDomain();
  Listener a(domain, {"-n", "Alpha", "x"});
  Listener b(domain, {"-n", "Beta gamma", "y"});
  ASSERT_TRUE(a.process.WaitStderr("listening on")) << a.process.Stderr();
  ASSERT_TRUE(b.process.WaitStderr("Alpha connected")) << b.process.Stderr();
  ChildProcess peers(kTool, {"peers", "-q", "-b", domain}, {}, kNoBus);
  EXPECT_EQ(RunToEnd(peers), 0) << peers.Stderr();
  EXPECT_EQ(peers.Stderr(), "");
  std::vector<std::string> lines;
  std::string out = peers.Stdout();
  for (std::string::size_type start = 0, lf; (lf = out.find('\n', start)) != std::string::npos;
       start = lf + 1)
    lines.push_back(out.substr(start, lf - start));
  ASSERT_EQ(lines.size(), 2u) << out;
  std::vector<std::string> names;
  for (const auto& line : lines) {
    auto t1 = line.find('\t'), t2 = line.rfind('\t');
    ASSERT_NE(t1, t2) << line;
    names.push_back(line.substr(0, t1));
    EXPECT_EQ(line.substr(t1 + 1, t2 - t1 - 1), "127.0.0.1") << line;
    int port = std::atoi(line.substr(t2 + 1).c_str());
    EXPECT_GT(port, 0) << line;
    EXPECT_EQ(line.substr(t2 + 1), std::to_string(port)) << line;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta gamma"}));

  ChildProcess none(kTool, {"peers", "-b", zarn_test::TestDomain(), "--timeout", "0.2"}, {},
                    kNoBus);
  EXPECT_EQ(RunToEnd(none), 1);
  EXPECT_EQ(none.Stdout(), "");
}

// --patterns: under each peer's line, one line per pattern it bound, in
// pattern number order, escaped as fields are; a peer without patterns
// has its line alone.
TEST(ToolProcess, PeersListsEachPeersPatterns) {
  std::string domain = zarn_test::TestDomain();
  Listener a(domain, {"-n", "Alpha", "^a (.*)", "^n \\d+$"});
  ASSERT_TRUE(a.process.WaitStderr("listening on")) << a.process.Stderr();
  ChildProcess bare(
      kTool, {"send", "-n", "Bare", "-b", domain, "--wait-for", "Nobody", "--timeout", "30", "m"},
      {}, kNoBus);
  ASSERT_TRUE(a.process.WaitStderr("Bare connected")) << a.process.Stderr();
  ChildProcess peers(kTool, {"peers", "-q", "--patterns", "-b", domain}, {}, kNoBus);
  EXPECT_EQ(RunToEnd(peers), 0) << peers.Stderr();
  std::string out = peers.Stdout();
  auto alpha = out.find("Alpha\t127.0.0.1\t");
  ASSERT_NE(alpha, std::string::npos) << out;
  auto lf = out.find('\n', alpha);
  ASSERT_NE(lf, std::string::npos) << out;
  const std::string patterns = "\t0\t^a (.*)\n\t1\t^n \\\\d+$\n";
  EXPECT_EQ(out.substr(lf + 1, patterns.size()), patterns) << out;
  auto bareAt = out.find("Bare\t127.0.0.1\t");
  ASSERT_NE(bareAt, std::string::npos) << out;
  lf = out.find('\n', bareAt);
  EXPECT_TRUE(lf + 1 == out.size() || out[lf + 1] != '\t') << out;  // no pattern lines
  // Without the option, names only.
  ChildProcess plain(kTool, {"peers", "-q", "-b", domain}, {}, kNoBus);
  EXPECT_EQ(RunToEnd(plain), 0) << plain.Stderr();
  EXPECT_EQ(plain.Stdout().find("\t0\t"), std::string::npos) << plain.Stdout();
  bare.Signal(SIGTERM);
  EXPECT_EQ(RunToEnd(bare), 1);  // interrupted before anything was sent
}

TEST(ToolProcess, BadDomainsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* errFragment;
  };
  const Case cases[] = {
      {{"send", "-b", "foo:2010", "m"}, {}, "'foo' is neither an IPv4 address nor a host name"},
      {{"listen", "-b", "300.1.1.1:2010", "p"}, {}, "'300.1.1.1' is not an IPv4 address"},
      {{"peers", "-b", " :2010"}, {}, "holds separators but no address"},
      {{"request", "-b", "no-such-host.invalid:2010", "p", "m"}, {}, "'no-such-host.invalid'"},
      {{"listen", "p"}, {"ZARNBUS=1.2.3:2010"}, "zarn: ZARNBUS: bus domain '1.2.3:2010'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errFragment);
    ChildProcess p(kTool, c.args, c.env, c.env.empty() ? kNoBus : std::vector<std::string>{});
    EXPECT_EQ(RunToEnd(p), 3);
    EXPECT_NE(p.Stderr().find(c.errFragment), std::string::npos) << p.Stderr();
    EXPECT_EQ(p.Stderr().find("listening"), std::string::npos) << p.Stderr();
  }
}

// An announcement the network refuses is said, and the tool carries on:
// in a network namespace of its own, whose loopback is down, nothing can
// be sent to 127.255.255.255.
TEST(ToolProcess, FailedAnnouncementIsSaid) {
  if (std::system("unshare -rn true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no unprivileged network namespace (unshare -rn)";
  std::string domain = zarn_test::TestDomain();
  ChildProcess p("/usr/bin/unshare",
                 {"-rn", kTool, "listen", "-b", domain, "--timeout", "0.3", "p"}, {}, kNoBus);
  EXPECT_EQ(RunToEnd(p), 2) << p.Stderr();  // still listened, until its time-out
  EXPECT_NE(p.Stderr().find("zarn: warning: announcement to " + domain + " not sent: error "),
            std::string::npos)
      << p.Stderr();
  // On a working loopback, no such line.
  ChildProcess fine(kTool, {"listen", "-b", domain, "--timeout", "0.3", "p"}, {}, kNoBus);
  EXPECT_EQ(RunToEnd(fine), 2) << fine.Stderr();
  EXPECT_EQ(fine.Stderr().find("announcement"), std::string::npos) << fine.Stderr();
}

TEST(ToolProcess, ExampleServiceUnitRunsWithStandardInputClosed) {
  // The ExecStart line of the example unit, with this build's zarn and a
  // domain of the test's own, run as systemd would: input from /dev/null.
  std::ifstream unit(ZARN_SOURCE_DIR "/doc/zarn-logger.service");
  ASSERT_TRUE(unit.good());
  std::string line, exec;
  while (std::getline(unit, line))
    if (line.rfind("ExecStart=", 0) == 0) exec = line.substr(10);
  ASSERT_EQ(exec.rfind("/usr/bin/zarn ", 0), 0u) << exec;
  std::string domain = zarn_test::TestDomain();
  ChildProcess service("/bin/bash",
                       {"-c", "exec '" + kTool + "' " + exec.substr(14) + " </dev/null"},
                       {"ZARNBUS=" + domain});
  ASSERT_TRUE(service.WaitStderr("listening on " + domain)) << service.Stderr();
  ChildProcess send(kTool, {"send", "-b", domain, "--timeout", "20", "disk full", "second"}, {},
                    kNoBus);
  EXPECT_EQ(RunToEnd(send), 0) << send.Stderr();
  ASSERT_TRUE(service.WaitStdout("[\"second\"]}\n")) << service.Stdout();
  EXPECT_NE(service.Stdout().find("\"peer\":\"zarn-send\""), std::string::npos);
  EXPECT_NE(service.Stdout().find("\"captures\":[\"disk full\"]}\n"), std::string::npos);
  service.Signal(SIGTERM);  // systemctl stop
  EXPECT_EQ(RunToEnd(service), 0) << service.Stderr();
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
      {{"send", "-h"}, {}, 0, "2 the peers asked for did not all connect in time", ""},
      {{"shell", "--help"}, {}, 0, "Usage: zarn shell", ""},
      {{}, {}, 3, "", "zarn: no command given"},
      {{"send", "--peers", "x", "m"}, {}, 3, "", "zarn: --peers needs a whole number"},
      {{"listen", "--bogus", "p"}, {}, 3, "", "zarn: unknown option '--bogus' for 'zarn listen'"},
      {{"send", "-b", "nocolon", "m"}, {}, 3, "", "has no ':PORT'"},
      {{"send", "m"}, {"ZARNBUS=127.255.255.255"}, 3, "", "zarn: ZARNBUS: bus domain"},
      {{"--version"}, {}, 0, "zarn " ZARN_VERSION "\n", ""},
      {{"request", "--help"}, {}, 0, "Usage: zarn request", ""},
      {{"peers", "--help"}, {}, 0, "NAME<TAB>HOST<TAB>PORT", ""},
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
  ASSERT_TRUE(shell.WaitStdout("#1\tWatcher\t127.0.0.1\t")) << shell.Stdout();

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
  EXPECT_TRUE(shell.WaitStderr("no connected peer 'Nobody'")) << shell.Stderr();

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

TEST(ToolProcess, ShellNamesOneOfTwoPeersThatShareAName) {
  std::string domain = zarn_test::TestDomain();
  Listener first(domain, {"-n", "Twin", "x"});
  ASSERT_TRUE(first.process.WaitStderr("listening on")) << first.process.Stderr();
  Listener second(domain, {"-n", "Twin", "x"});
  ASSERT_TRUE(second.process.WaitStderr("Twin connected")) << second.process.Stderr();
  ChildProcess shell(kTool, {"shell", "-b", domain}, {}, kNoBus);
  ASSERT_TRUE(shell.WaitStderr("Twin connected")) << shell.Stderr();
  ASSERT_TRUE(shell.WaitStderr("Twin connected", std::chrono::seconds(15)));
  // Both listed, each with the port that tells them apart.
  for (int i = 0; i < 100; ++i) {
    shell.Write(":peers\n");
    if (shell.WaitStdout("#2\tTwin", std::chrono::milliseconds(200))) break;
  }
  ASSERT_TRUE(shell.WaitStdout("#2\tTwin")) << shell.Stdout();
  std::string out = shell.Stdout();
  const std::string listed = "#1\tTwin\t127.0.0.1\t";
  std::string::size_type one = out.rfind(listed);
  ASSERT_NE(one, std::string::npos) << out;
  one += listed.size();
  std::string port = out.substr(one, out.find('\n', one) - one);

  shell.Write(":die Twin\n");
  EXPECT_TRUE(shell.WaitStderr("2 connected peers are named 'Twin'")) << shell.Stderr();

  // The one first listed goes by NAME@HOST:PORT; the other by its index.
  shell.Write(":die Twin@127.0.0.1:" + port + "\n");
  EXPECT_TRUE(shell.WaitStderr("die request sent to Twin@127.0.0.1:" + port)) << shell.Stderr();
  EXPECT_TRUE(shell.WaitStderr("Twin disconnected")) << shell.Stderr();
  // Exactly one of the two ended.
  bool firstEnded = first.process.WaitExit(std::chrono::seconds(10)) == 0;
  ChildProcess& other = firstEnded ? second.process : first.process;
  EXPECT_EQ(other.WaitExit(std::chrono::milliseconds(300)), -1);
  shell.Write(":direct #2 7 hello twin\n");
  EXPECT_TRUE(other.WaitStderr("direct message from zarn-shell, id 7: hello twin"))
      << other.Stderr() << shell.Stderr();
  shell.Write(":quit\n");
  EXPECT_EQ(RunToEnd(shell), 0) << shell.Stderr();
}

// A zarn shell on a terminal of its own (a pseudo-terminal).
class TerminalShell {
 public:
  explicit TerminalShell(const std::string& domain) {
    m_pid = forkpty(&m_fd, nullptr, nullptr, nullptr);
    if (m_pid == 0) {
      unsetenv("ZARNBUS");
      execl(kTool.c_str(), kTool.c_str(), "shell", "-b", domain.c_str(), "-n", "Typist",
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~TerminalShell() {
    if (m_pid > 0 && Wait(std::chrono::milliseconds(0)) < 0) {
      kill(m_pid, SIGKILL);
      Wait(std::chrono::seconds(10));
    }
    if (m_fd >= 0) close(m_fd);
  }
  bool Started() const { return m_pid > 0; }
  void Type(const std::string& keys) {
    ssize_t n = write(m_fd, keys.data(), keys.size());
    (void)n;
  }
  // Screen: true once the terminal has shown fragment.
  bool Screen(const std::string& fragment) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (m_screen.find(fragment) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p = {m_fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(m_fd, chunk, sizeof chunk);
      if (n <= 0) return m_screen.find(fragment) != std::string::npos;
      m_screen.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }
  const std::string& Shown() const { return m_screen; }
  // Wait: the exit code, or -1 while running after timeout.
  int Wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Keep the terminal drained so that the shell never blocks writing.
      pollfd p = {m_fd, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) {
        char chunk[4096];
        ssize_t n = read(m_fd, chunk, sizeof chunk);
        if (n > 0) m_screen.append(chunk, static_cast<std::size_t>(n));
      }
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  pid_t m_pid = -1;
  int m_fd = -1;
  std::string m_screen;
};

TEST(ToolProcess, ShellEditsLinesOnATerminal) {
  std::string domain = zarn_test::TestDomain();
  Listener watcher(domain, {"^to watcher (.*)"});
  ASSERT_TRUE(watcher.process.WaitStderr("listening on")) << watcher.process.Stderr();
  TerminalShell shell(domain);
  ASSERT_TRUE(shell.Started());
  ASSERT_TRUE(shell.Screen("zarn> ")) << shell.Shown();
  ASSERT_TRUE(shell.Screen("zarn-listen connected")) << shell.Shown();
  // Ctrl+A goes to the start of the line, so "to " lands in front; a
  // terminal without line editing would send the byte 0x01 along.
  shell.Type("watcher hi\x01to \r");
  ASSERT_TRUE(watcher.process.WaitStdout("Typist\t0\thi\n")) << watcher.process.Stdout();
  // Ctrl+C on the terminal ends the shell cleanly.
  shell.Type("\x03");
  EXPECT_EQ(shell.Wait(std::chrono::seconds(10)), 0) << shell.Shown();
}

// The bus would refuse these with a trace line only: the tool says why
// and stops before joining.
TEST(ToolProcess, UnreadableAllowListOrPortIsRefused) {
  struct Case {
    std::string env;
    const char* errFragment;
  };
  const Case cases[] = {
      {"ZARN_ALLOW=10.0.0.0/8 10.0.0.0/33",
       "zarn: ZARN_ALLOW: '10.0.0.0/33': the prefix length after '/' must be a number"},
      {"ZARN_ALLOW=eth0", "zarn: ZARN_ALLOW: 'eth0' is not an IPv4 network"},
      {"ZARN_ALLOW=192.168.1.1/24", "(the network is 192.168.1.0/24)"},
      {"ZARN_PORT=5000-", "zarn: ZARN_PORT: '5000-' is not a TCP port or range"},
      {"ZARN_PORT=70000", "zarn: ZARN_PORT: '70000' is not a TCP port or range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    ChildProcess p(kTool, {"listen", "-b", zarn_test::TestDomain(), "p"}, {c.env}, kNoBus);
    EXPECT_EQ(RunToEnd(p), 3);
    EXPECT_NE(p.Stderr().find(c.errFragment), std::string::npos) << p.Stderr();
    EXPECT_EQ(p.Stderr().find("listening"), std::string::npos) << p.Stderr();
  }
}

// FreeTcpPort: a TCP port free on every address a moment ago.
unsigned FreeTcpPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = zarn_test::Address("0.0.0.0", 0);
  unsigned port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
    port = zarn_test::LocalPort(fd);
  if (fd >= 0) close(fd);
  return port;
}

TEST(ToolProcess, ListensOnTheFixedPortOfZarnPort) {
  const unsigned port = FreeTcpPort();
  ASSERT_NE(port, 0u);
  const std::string domain = zarn_test::TestDomain();
  ChildProcess fixed(kTool, {"listen", "-b", domain, "-n", "Fixed", "p"},
                     {"ZARN_PORT=" + std::to_string(port)}, kNoBus);
  ASSERT_TRUE(fixed.WaitStderr("listening on")) << fixed.Stderr();
  ChildProcess peers(kTool, {"peers", "-b", domain}, {}, kNoBus);
  EXPECT_EQ(RunToEnd(peers), 0) << peers.Stderr();
  EXPECT_NE(peers.Stdout().find("Fixed\t127.0.0.1\t" + std::to_string(port) + "\n"),
            std::string::npos)
      << peers.Stdout();
  // A second one on the same port has no server: exit 4.
  ChildProcess second(kTool, {"listen", "-b", domain, "p"}, {"ZARN_PORT=" + std::to_string(port)},
                      kNoBus);
  EXPECT_EQ(RunToEnd(second), 4) << second.Stderr();
  EXPECT_NE(second.Stderr().find("the bus could not open its listening socket"), std::string::npos)
      << second.Stderr();
  fixed.Signal(SIGTERM);
  EXPECT_EQ(RunToEnd(fixed), 0);
}

// With --refuse-die a die request is refused, said by the tool and traced
// by the bus with the sender's name and address, and the form goes on.
TEST(ToolProcess, RefuseDieKeepsTheFormRunning) {
  std::string domain = zarn_test::TestDomain();
  ChildProcess target(kTool, {"listen", "-b", domain, "-n", "Target", "--refuse-die", "^m (.*)"},
                      {"ZARN_TRACE=1"}, kNoBus);
  ASSERT_TRUE(target.WaitStderr("listening on")) << target.Stderr();
  ChildProcess shell(kTool, {"shell", "-b", domain, "-n", "Console"}, {}, kNoBus);
  ASSERT_TRUE(shell.WaitStderr("Target connected from 127.0.0.1")) << shell.Stderr();
  shell.Write(":die Target\n");
  EXPECT_TRUE(target.WaitStderr("zarn: die request from Console refused (--refuse-die)"))
      << target.Stderr();
  EXPECT_TRUE(target.WaitStderr("Zarn: die request from Console at 127.0.0.1:"));
  EXPECT_TRUE(target.WaitStderr(" refused by the die callback\n"));
  shell.Write("m still here\n");
  EXPECT_TRUE(target.WaitStdout("Console\t0\tstill here\n")) << target.Stdout();
  shell.Write(":quit\n");
  EXPECT_EQ(RunToEnd(shell), 0) << shell.Stderr();
  target.Signal(SIGTERM);
  EXPECT_EQ(RunToEnd(target), 0) << target.Stderr();
}

}  // namespace
