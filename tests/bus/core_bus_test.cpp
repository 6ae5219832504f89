// Two or three buses in one process, linked by port (a client-form peer of
// one connected to another's server), plus raw peers where the bytes
// matter.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "bus/core_support.h"

using namespace zarn_test;

namespace {

// A bus with its recorders; callbacks outlive the bus.
struct Node {
  explicit Node(const char* name, const char* ready = "") : bus(name, ready, &apps, false) {}
  RecordingApplications apps;
  RecordingMessages msgs;
  Zarn bus;
};

// Links a to b and waits until each side reports the other connected.
void Connect(Node& a, Node& b) {
  size_t ca = a.apps.Connected(), cb = b.apps.Connected();
  Link(a.bus, b.bus);
  ASSERT_TRUE(WaitUntil([&] { return a.apps.Connected() > ca && b.apps.Connected() > cb; }));
}

TEST(TwoBuses, ExchangeIntroductionsPatternsAndMessages) {
  Node a("alpha"), b("beta", "beta is up");
  ASSERT_EQ(a.bus.BindMsg("^beta is (.*)", &a.msgs), 0);
  ASSERT_EQ(b.bus.BindMsg("^price ([a-z]+) ([0-9]+)", &b.msgs), 0);
  Connect(a, b);
  EXPECT_EQ(a.apps.ConnectedNames(), std::vector<std::string>{"beta"});
  EXPECT_EQ(b.apps.ConnectedNames(), std::vector<std::string>{"alpha"});
  // b's ready message reached a through a's pattern.
  ASSERT_TRUE(a.msgs.WaitCount(1));
  EXPECT_EQ(a.msgs.Calls()[0].args, std::vector<std::string>{"up"});
  EXPECT_EQ(a.msgs.Calls()[0].peer, "beta");
  EXPECT_EQ(a.bus.SendMsg("price %s %d", "tea", 42), 1);
  ASSERT_TRUE(b.msgs.WaitCount(1));
  EXPECT_EQ(b.msgs.Calls()[0].args, (std::vector<std::string>{"tea", "42"}));
  EXPECT_EQ(b.msgs.Calls()[0].peer, "alpha");
  EXPECT_EQ(a.bus.SendMsg("no match"), 0);
}

TEST(TwoBuses, SendMsgCountsLinesOverAllPeers) {
  Node a("pub"), b("sub1"), c("sub2");
  EXPECT_EQ(a.bus.SendMsg("hello world"), 0);  // no peer
  for (Node* n : {&b, &c}) {
    n->bus.BindMsg("^hello (.*)", &n->msgs);
    n->bus.BindMsg("world$", &n->msgs);
    n->bus.BindMsg("^bye", &n->msgs);
  }
  Connect(a, b);
  Connect(c, a);  // either side may open the connection
  EXPECT_EQ(a.bus.SendMsg("hello world"), 4);
  ASSERT_TRUE(b.msgs.WaitCount(2));
  ASSERT_TRUE(c.msgs.WaitCount(2));
  EXPECT_EQ(a.bus.SendMsg("bye"), 2);
  EXPECT_EQ(a.bus.SendMsg("nothing"), 0);
}

TEST(TwoBuses, BindingAfterConnectionReachesEveryPeer) {
  Node a("binder"), b("other");
  Connect(a, b);
  RawPeer raw;
  ASSERT_TRUE(raw.Connect(a.bus.GetApplicationPort()));
  std::string intro = Introduction(a.bus.GetApplicationPort(), "binder");
  ASSERT_EQ(raw.ReadBytes(intro.size()), intro);
  ASSERT_TRUE(raw.Introduce("raw", 4000, {}));
  ASSERT_TRUE(WaitUntil([&] { return a.apps.Connected() == 2; }));

  EXPECT_EQ(a.bus.BindMsg("^tick ([0-9]+)", &a.msgs), 0);
  EXPECT_EQ(raw.ReadLine(), "1 0" STX "^tick ([0-9]+)\n");
  // b stored it under the same number: what it publishes comes back.
  ASSERT_TRUE(WaitUntil([&] { return b.bus.SendMsg("tick 7") == 1; }));
  ASSERT_TRUE(a.msgs.WaitCount(1));
  EXPECT_EQ(a.msgs.Calls()[0].args, std::vector<std::string>{"7"});

  // The printf form stores and sends the same expanded text; a later
  // peer gets it in its introduction under the same number.
  EXPECT_EQ(a.bus.BindMsg(&a.msgs, "^x %d %s", 42, "y"), 1);
  EXPECT_EQ(raw.ReadLine(), "1 1" STX "^x 42 y\n");
  RawPeer late;
  ASSERT_TRUE(late.Connect(a.bus.GetApplicationPort()));
  intro =
      Introduction(a.bus.GetApplicationPort(), "binder", {{0, "^tick ([0-9]+)"}, {1, "^x 42 y"}});
  EXPECT_EQ(late.ReadBytes(intro.size()), intro);
}

TEST(TwoBuses, NumbersAreNeverReusedAndUnbindAlwaysSends) {
  Node a("numbers");
  RawPeer raw;
  ASSERT_TRUE(raw.Connect(a.bus.GetApplicationPort()));
  std::string intro = Introduction(a.bus.GetApplicationPort(), "numbers");
  ASSERT_EQ(raw.ReadBytes(intro.size()), intro);
  EXPECT_EQ(a.bus.BindMsg("first", &a.msgs), 0);
  a.bus.UnbindMsg(0);
  a.bus.UnbindMsg(0);
  EXPECT_EQ(a.bus.BindMsg("second", &a.msgs), 1);
  a.bus.UnbindMsg(57);  // never given: nothing sent
  a.bus.UnbindMsg(-1);
  EXPECT_EQ(a.bus.BindMsg("", nullptr), 2);
  const char* expected[] = {"1 0" STX "first\n", "4 0" STX "\n", "4 0" STX "\n",
                            "1 1" STX "second\n", "1 2" STX "\n"};
  for (const char* line : expected) EXPECT_EQ(raw.ReadLine(), line);
  EXPECT_TRUE(raw.Quiet());
}

TEST(TwoBuses, FormatsOfStringsOnlyExpandAsPrintfDoes) {
  // Formats of %s and %% alone take a shorter path than the others: both
  // must give what vsnprintf gives.
  Node a("formats");
  RawPeer raw;
  ASSERT_TRUE(raw.Connect(a.bus.GetApplicationPort()));
  std::string intro = Introduction(a.bus.GetApplicationPort(), "formats");
  ASSERT_EQ(raw.ReadBytes(intro.size()), intro);
  ASSERT_TRUE(raw.Introduce("raw", 4000, {"^(.*)$"}));
  ASSERT_TRUE(WaitUntil([&] { return a.apps.Connected() == 1; }));
  const char* volatile none = nullptr;  // not known null to the format check
  struct Case {
    int sent;
    std::string expected;
  };
  const std::string longest(4090 - 3, 'q');  // "ab " + it: the most that fits
  const Case cases[] = {
      {a.bus.SendMsg("fan %s", "m xyz"), "fan m xyz"},
      {a.bus.SendMsg("%s=%s;%s", "k", "", "v"), "k=;v"},
      {a.bus.SendMsg("100%% %s%%", "sure"), "100% sure%"},
      {a.bus.SendMsg("null %s", none), "null (null)"},
      {a.bus.SendMsg("%s %d %s", "mixed", 7, "end"), "mixed 7 end"},
      {a.bus.SendMsg("%s %s", "ab", longest.c_str()), "ab " + longest},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.sent, 1) << c.expected;
    EXPECT_EQ(raw.ReadLine(), "2 0" STX + c.expected + ETX "\n");
  }
  // One character over the most that fits: refused, on either path.
  EXPECT_EQ(a.bus.SendMsg("%s %s!", "ab", longest.c_str()), 0);
  EXPECT_EQ(a.bus.SendMsg("%s %s%%", "ab", longest.c_str()), 0);
}

TEST(TwoBuses, TextsThatDoNotFitAreRefusedNotCut) {
  Node a("limits");
  TraceCapture trace;
  RawPeer raw;
  ASSERT_TRUE(raw.Connect(a.bus.GetApplicationPort()));
  std::string intro = Introduction(a.bus.GetApplicationPort(), "limits");
  ASSERT_EQ(raw.ReadBytes(intro.size()), intro);
  ASSERT_TRUE(raw.Introduce("raw", 4000, {"^(.*)$"}));
  ASSERT_TRUE(WaitUntil([&] { return a.apps.Connected() == 1; }));

  // "2 0" STX, the capture, ETX: 4095 bytes before the LF is the most.
  const std::string fits(4090, 'm'), over(4091, 'm'), huge(5000, 'm');
  EXPECT_EQ(a.bus.SendMsg("%s", fits.c_str()), 1);
  EXPECT_EQ(raw.ReadLine(), "2 0" STX + fits + ETX "\n");
  EXPECT_EQ(a.bus.SendMsg("%s", over.c_str()), 0);
  EXPECT_EQ(a.bus.SendMsg("%s", huge.c_str()), 0);
  EXPECT_EQ(trace.Count("Zarn::SendMsg message not sent"), 1);
  // The same limits through the general formatting path.
  const std::string half(2048, 'm');
  EXPECT_EQ(a.bus.SendMsg("%s%s", half.c_str(), half.c_str()), 0);  // 4096 characters
  EXPECT_EQ(trace.Count("Zarn::SendMsg message not sent"), 2);
  EXPECT_EQ(a.bus.SendMsg("%s%c", std::string(4089, 'm').c_str(), 'm'), 1);
  EXPECT_EQ(raw.ReadLine(), "2 0" STX + fits + ETX "\n");

  // A pattern whose AddRegexp line would not fit is not bound.
  EXPECT_EQ(a.bus.BindMsg(huge.c_str(), nullptr), -1);
  EXPECT_EQ(a.bus.BindMsg(&a.msgs, "%s", huge.c_str()), -1);
  EXPECT_EQ(a.bus.BindMsg(std::string(4092, 'p').c_str(), nullptr), -1);
  EXPECT_EQ(a.bus.BindMsg("a\nb", nullptr), -1);
  EXPECT_GE(trace.Count("Zarn::BindMsg pattern not bound"), 4);
  const std::string longest(4091, 'p');  // "1 0" STX + 4091 = 4095
  EXPECT_EQ(a.bus.BindMsg(longest.c_str(), nullptr), 0);
  EXPECT_EQ(raw.ReadLine(), "1 0" STX + longest + "\n");
  // Nothing else went out: the refusals sent no cut lines.
  EXPECT_TRUE(raw.Quiet());
}

TEST(TwoBuses, StopThenReconnectKeepsTheBindings) {
  Node a("keeper"), b("peer");
  ASSERT_EQ(a.bus.BindMsg("^ping (.*)", &a.msgs), 0);
  const unsigned port = a.bus.GetApplicationPort();
  Connect(a, b);
  EXPECT_EQ(b.bus.SendMsg("ping 1"), 1);
  ASSERT_TRUE(a.msgs.WaitCount(1));

  a.bus.stop();
  ASSERT_TRUE(WaitUntil([&] { return b.apps.Disconnected() == 1; }));
  EXPECT_EQ(a.bus.SendMsg("ping x"), 0);  // registry empty
  EXPECT_EQ(a.bus.GetApplicationPort(), port);

  // The server still listens: b connects again and gets a's bindings.
  Connect(b, a);
  ASSERT_TRUE(WaitUntil([&] { return b.bus.SendMsg("ping 2") == 1; }));
  ASSERT_TRUE(a.msgs.WaitCount(2));
  EXPECT_EQ(a.msgs.Calls()[1].args, std::vector<std::string>{"2"});
}

TEST(TwoBuses, CallbackMayUseItsOwnBus) {
  // A message callback that binds, unbinds, publishes and answers directly
  // on its own bus from the reader thread.
  struct Echo : ZarnMessageCallback {
    Zarn* bus = nullptr;
    std::atomic<int> calls{0};
    std::atomic<int> sent{-1};
    void OnMessage(ZarnApplication* peer, int argc, const char** argv) override {
      int id = bus->BindMsg("^inner", nullptr);
      bus->UnbindMsg(id);
      sent.store(bus->SendMsg("echo %s", argc > 0 ? argv[0] : ""));
      bus->SendDirectMsg(peer, 5, "direct");
      bus->SendDieMsg(peer);
      ++calls;
    }
  };
  Echo echo;
  Node a("echoer"), b("caller");
  echo.bus = &a.bus;
  a.bus.BindMsg("^call (.*)", &echo);
  b.bus.BindMsg("^echo (.*)", &b.msgs);
  RecordingDirect direct;
  b.bus.BindDirectMsg(&direct);
  struct CountingDie : ZarnDieCallback {
    std::atomic<int> asked{0};
    bool OnDie(ZarnApplication*, int, const char*) override {
      ++asked;
      return false;
    }
  } die;
  b.bus.BindDieMsg(&die);
  Connect(a, b);
  EXPECT_EQ(b.bus.SendMsg("call me"), 1);
  ASSERT_TRUE(b.msgs.WaitCount(1));
  EXPECT_EQ(echo.sent.load(), 1);
  EXPECT_EQ(b.msgs.Calls()[0].args, std::vector<std::string>{"me"});
  ASSERT_TRUE(WaitUntil([&] { return direct.Count() == 1; }));
  EXPECT_EQ(direct.Calls()[0], (std::pair<int, std::string>{5, "direct"}));
  ASSERT_TRUE(WaitUntil([&] { return die.asked.load() == 1; }));
}

TEST(TwoBuses, StopWhileACallbackCallsIntoTheBus) {
  // The callback is still running when stop() closes its peer and waits
  // for the reader; it then publishes and binds on the stopping bus.
  struct Late : ZarnMessageCallback {
    Zarn* bus = nullptr;
    const RecordingApplications* otherSide = nullptr;
    std::atomic<bool> entered{false}, stopping{false}, closedUnderIt{false}, finished{false};
    void OnMessage(ZarnApplication*, int, const char**) override {
      entered.store(true);
      WaitUntil([&] { return stopping.load(); });
      // The other side sees the connection end: stop() has closed it and
      // now waits for this reader.
      closedUnderIt.store(WaitUntil([&] { return otherSide->Disconnected() > 0; }));
      bus->SendMsg("late");
      bus->UnbindMsg(bus->BindMsg("^late", nullptr));
      finished.store(true);
    }
  };
  Late late;
  Node a("stopper"), b("sender");
  late.bus = &a.bus;
  late.otherSide = &b.apps;
  a.bus.BindMsg("^go", &late);
  Connect(a, b);
  ASSERT_TRUE(WaitUntil([&] { return b.bus.SendMsg("go") == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return late.entered.load(); }));
  late.stopping.store(true);
  auto t0 = std::chrono::steady_clock::now();
  a.bus.stop();
  auto tookMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_TRUE(late.closedUnderIt.load());
  EXPECT_TRUE(late.finished.load());
  // Well below the socket layer's 5 s wait: nothing held the callback up.
  EXPECT_LT(tookMs, 3000);
}

TEST(TwoBuses, CallbackRemovesItsOwnPeer) {
  // Removing the peer whose reader runs the callback closes it at once and
  // frees it only after the callback has returned and its threads ended.
  struct Remover : ZarnApplicationCallback {
    Zarn* bus = nullptr;
    std::atomic<bool> removed{false};
    std::string nameAfter;
    void OnApplicationConnected(ZarnApplication* peer) override {
      bus->RemoveApplication(peer);
      nameAfter = peer->GetName();  // still ours during the call
      removed.store(true);
    }
    void OnApplicationDisconnected(ZarnApplication*) override {}
  };
  Remover remover;
  RecordingApplications bApps;
  Zarn b("victim", "", &bApps, false);
  {
    Zarn a("remover", "", &remover, false);
    remover.bus = &a;
    Link(b, a);
    ASSERT_TRUE(WaitUntil([&] { return remover.removed.load(); }));
    EXPECT_EQ(remover.nameAfter, "victim");
    // b sees its link go away; a registers later peers as usual.
    ASSERT_TRUE(WaitUntil([&] { return b.SendMsg("x") == 0 && bApps.Disconnected() == 1; }));
    RawPeer raw;
    ASSERT_TRUE(raw.Connect(a.GetApplicationPort()));
    EXPECT_EQ(raw.ReadLine(), "6 " + std::to_string(a.GetApplicationPort()) + STX "remover\n");
  }  // a's destruction frees the parked peer
}

TEST(TwoBuses, DuplicateConnectionBetweenTwoBusesIsRefused) {
  Node a("dupA"), b("dupB");
  TraceCapture trace;
  a.bus.BindMsg("^m", &a.msgs);
  b.bus.BindMsg("^n", &b.msgs);
  Connect(a, b);
  // A second connection from a to b: each side refuses it when the other's
  // introduction arrives on it.
  Link(a.bus, b.bus);
  EXPECT_TRUE(trace.WaitFor("Quitting already connected  dupA\n"));
  EXPECT_TRUE(trace.WaitFor("Quitting already connected  dupB\n"));
  // Each message goes out once, over the first connection.
  EXPECT_EQ(b.bus.SendMsg("m"), 1);
  EXPECT_EQ(a.bus.SendMsg("n"), 1);
  ASSERT_TRUE(a.msgs.WaitCount(1));
  ASSERT_TRUE(b.msgs.WaitCount(1));
}

// A raw peer on the host of an established peer claims its port: past the
// crossing moment the link in use stays, whichever way it was opened and
// whichever side is lower, and the newcomer is refused.
TEST(TwoBuses, ClaimingAnEstablishedPeersPortDoesNotTakeOverTheLink) {
  for (const bool victimOpened : {true, false}) {
    SCOPED_TRACE(victimOpened ? "link opened by the victim" : "link opened by the peer");
    Node x("realA"), y("realB");
    // The victim is the side with the higher port: without the mend it
    // gave up its own connection to a lower peer for the newcomer.
    const bool xHigher = x.bus.GetApplicationPort() > y.bus.GetApplicationPort();
    Node& victim = xHigher ? x : y;
    Node& real = xHigher ? y : x;
    victim.bus.BindMsg("^to victim (.*)", &victim.msgs);
    real.bus.BindMsg("^to real (.*)", &real.msgs);
    if (victimOpened)
      Connect(victim, real);
    else
      Connect(real, victim);
    // The crossing moment is the connect time-out: a short one (set once
    // the link's own connect is made) lets the test pass it quickly.
    victim.bus.SetConnectTimeout(1);
    const auto linked = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil(
        [&] { return std::chrono::steady_clock::now() - linked > std::chrono::milliseconds(20); }));
    TraceCapture trace;
    RawPeer impostor;
    ASSERT_TRUE(impostor.Connect(victim.bus.GetApplicationPort()));
    ASSERT_TRUE(impostor.Introduce(xHigher ? "realB" : "realA",
                                   static_cast<int>(real.bus.GetApplicationPort()),
                                   {"^to real (.*)"}));
    std::string line;
    for (line = impostor.ReadLine(); !line.empty() && line != "3 3" STX "already connected\n";
         line = impostor.ReadLine()) {
    }
    EXPECT_EQ(line, "3 3" STX "already connected\n");
    EXPECT_TRUE(impostor.WaitClosed());
    EXPECT_TRUE(trace.Has(std::string("Quitting already connected  ") +
                          (xHigher ? "realB" : "realA") + "\n"));
    // The link carries on both ways, with no disconnection reported.
    EXPECT_EQ(victim.bus.SendMsg("to real one"), 1);
    EXPECT_EQ(real.bus.SendMsg("to victim two"), 1);
    EXPECT_TRUE(real.msgs.WaitCount(1));
    EXPECT_TRUE(victim.msgs.WaitCount(1));
    EXPECT_EQ(victim.apps.Disconnected(), 0u);
    EXPECT_EQ(real.apps.Disconnected(), 0u);
  }
}

// Sends the datagrams back to back to every watcher on loopback at port.
bool Announce(unsigned port, const std::vector<std::string>& datagrams) {
  RawSocket s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s == kNoSocket) return false;
  SetIntOption(s, SO_BROADCAST, 1);
  sockaddr_in to = Address("127.255.255.255", port);
  bool ok = true;
  for (const auto& d : datagrams)
    ok = ok && ::sendto(s, d.data(), static_cast<int>(d.size()), 0,
                        reinterpret_cast<sockaddr*>(&to), sizeof to) == static_cast<int>(d.size());
  CloseSocket(s);
  return ok;
}

// Two buses that hear each other's announcements at the same moment each
// connect to the other; both must keep the same one of the two crossing
// connections. The domain's own address reaches nobody, so the only
// announcements heard are the test's, sent back to back.
TEST(TwoBuses, CrossingConnectionsLeaveExactlyOneBetweenThem) {
  const int kRounds = 20;
  int doubleReports = 0, doubleReadies = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const unsigned udpPort = FreeUdpPort();
    const std::string domain = "0.0.0.1:" + std::to_string(udpPort);
    Node a("crossA", "crossA ready"), b("crossB", "crossB ready");
    a.bus.BindMsg("^(.*) ready$", &a.msgs);
    b.bus.BindMsg("^(.*) ready$", &b.msgs);
    a.bus.start(domain.c_str());
    b.bus.start(domain.c_str());
    ASSERT_TRUE(Announce(udpPort, {"3 " + std::to_string(a.bus.GetApplicationPort()) + "\n",
                                   "3 " + std::to_string(b.bus.GetApplicationPort()) + "\n"}));
    auto got = [](const RecordingMessages& m, const std::string& arg) {
      size_t n = 0;
      for (const auto& c : m.Calls()) n += c.args.size() == 1 && c.args[0] == arg;
      return n;
    };
    // Both sides keep the connection opened by the bus with the lower port
    // (one address). Until a side has the peer's patterns on that one and
    // the other no longer counts there, it may publish through the one it
    // is about to give up: a count of 1 then says nothing yet.
    const bool aLower = a.bus.GetApplicationPort() < b.bus.GetApplicationPort();
    ASSERT_TRUE(WaitUntil([&] {
      return KeptConnectionReady(a.bus, "crossB", aLower, b.bus.GetApplicationPort()) &&
             KeptConnectionReady(b.bus, "crossA", !aLower, a.bus.GetApplicationPort());
    }));
    // Settled: each side publishes through the one connection it kept and
    // the other side has received through it (a message queued on a
    // duplicate that is then given up is lost, so the pings repeat until
    // one gets in).
    ASSERT_TRUE(WaitUntil(
        [&] {
          return a.bus.SendMsg("ping ready") == 1 && b.bus.SendMsg("pong ready") == 1 &&
                 got(b.msgs, "ping") >= 1 && got(a.msgs, "pong") >= 1;
        },
        std::chrono::milliseconds(5000)));
    EXPECT_EQ(a.bus.SendMsg("last ready"), 1);
    EXPECT_EQ(b.bus.SendMsg("last ready"), 1);
    // The application's view is consistent: the peer is connected now.
    EXPECT_TRUE(WaitUntil([&] {
      return a.apps.Connected() == a.apps.Disconnected() + 1 &&
             b.apps.Connected() == b.apps.Disconnected() + 1;
    }));
    // Each ready message gets in (it may follow the first pongs).
    EXPECT_TRUE(
        WaitUntil([&] { return got(a.msgs, "crossB") >= 1 && got(b.msgs, "crossA") >= 1; }));
    doubleReports += a.apps.Connected() > 1 || b.apps.Connected() > 1;
    doubleReadies += got(a.msgs, "crossB") > 1 || got(b.msgs, "crossA") > 1;
  }
  std::printf("crossing: %d of %d rounds reported a peer more than once, %d had a ready twice\n",
              doubleReports, kRounds, doubleReadies);
}

TEST(TwoBuses, FailedConnectLeavesAClosedPeerThatIsSkippedAndReleased) {
  Node a("lonely"), b("reachable");
  // A port with nobody listening: the server of a bus that is gone.
  unsigned deadPort;
  {
    Zarn gone("gone", "", nullptr, false);
    deadPort = gone.GetApplicationPort();
  }
  ZarnApplication* failed = new ZarnApplication(&a.bus);
  failed->Create("127.0.0.1", deadPort);
  // The attempt goes on on the peer's reader; its failure closes the peer.
  EXPECT_TRUE(WaitUntil([&] { return static_cast<SOCKET>(*failed) == INVALID_SOCKET; }));
  a.bus.AddApplication(failed);
  // Nothing piles up for it: bindings and messages skip it.
  EXPECT_EQ(a.bus.BindMsg("^x", &a.msgs), 0);
  EXPECT_EQ(failed->GetQueuedBytes(), 0u);
  EXPECT_EQ(a.bus.GetApplication("Unknown"), nullptr);
  // The next addition releases it; the bus goes on as usual.
  Connect(a, b);
  ASSERT_TRUE(WaitUntil([&] { return b.bus.SendMsg("x") == 1; }));
  ASSERT_TRUE(a.msgs.WaitCount(1));
}

}  // namespace
