// Discovery on one host: buses of a test domain of their own find each
// other through the loopback broadcast address, and a watcher's handling of
// every kind of datagram, seen from a plain UDP socket.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bus/Zarn.h"
#include "bus/ZarnApplication.h"
#include "bus/ZarnDomain.h"
#include "bus/ZarnWatcher.h"
#include "support/process_counts.h"
#include "support/trace_capture.h"
#include "watcher_sockets.h"

using watcher_test::FreeUdpPort;
using watcher_test::LoopbackDomain;
using watcher_test::ReadLine;
using watcher_test::TcpListener;
using watcher_test::UdpSocket;
using zarn_test::TraceCapture;
using zarn_test::WaitUntil;

namespace {

const char kStx = '\x02';

// Recorder: the application and message callbacks of one test bus; counts
// peer events and keeps every message as "peer-name:capture".
class Recorder : public ZarnApplicationCallback, public ZarnMessageCallback {
 public:
  void OnApplicationConnected(ZarnApplication* peer) override {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_connected[peer->GetName()];
  }
  void OnApplicationDisconnected(ZarnApplication* peer) override {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_disconnected[peer->GetName()];
  }
  void OnMessage(ZarnApplication* peer, int argc, const char** argv) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_messages.push_back(std::string(peer->GetName()) + ":" + (argc > 0 ? argv[0] : ""));
  }
  int Connected(const std::string& name) {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_connected[name];
  }
  int Disconnected(const std::string& name) {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_disconnected[name];
  }
  int Messages(const std::string& entry) {
    std::lock_guard<std::mutex> hold(m_lock);
    int n = 0;
    for (const auto& m : m_messages) n += m == entry;
    return n;
  }

 private:
  std::mutex m_lock;  // guards the three tables
  std::map<std::string, int> m_connected;
  std::map<std::string, int> m_disconnected;
  std::vector<std::string> m_messages;
};

// Node: one bus named name with the ready message "<name> ready", bound to
// every ready message and to "ping <text>".
struct Node {
  explicit Node(const std::string& n) : name(n) {
    bus.reset(new Zarn(name.c_str(), (name + " ready").c_str(), &events, false));
    bus->BindMsg("^(.*) ready$", &readies);
    bus->BindMsg("^ping (.*)$", &pings);
  }
  std::string name;
  Recorder events;
  Recorder readies;
  Recorder pings;
  std::unique_ptr<Zarn> bus;
};

bool HeardReadyFromAll(std::vector<std::unique_ptr<Node>>& nodes, int times) {
  for (auto& me : nodes)
    for (auto& other : nodes)
      if (me != other && me->readies.Messages(other->name + ":" + other->name) < times)
        return false;
  return true;
}

// The lines of the capture that begin with prefix, in order.
std::vector<std::string> LinesStartingWith(const TraceCapture& capture, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : capture.Lines())
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
  return out;
}

// ---------------------------------------------------------------------------

TEST(WatcherMesh, ThreeBusesFormAFullMeshAndGetEachOthersReadyMessages) {
  std::string domain = LoopbackDomain(FreeUdpPort());
  std::vector<std::unique_ptr<Node>> nodes;
  for (const char* n : {"Alpha", "Beta", "Gamma"}) nodes.emplace_back(new Node(n));

  auto begin = std::chrono::steady_clock::now();
  for (auto& n : nodes) n->bus->start(domain.c_str());
  ASSERT_TRUE(WaitUntil([&] { return HeardReadyFromAll(nodes, 1); }));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - begin);
  RecordProperty("mesh_ms", static_cast<int>(took.count()));
  std::printf("three buses meshed in %lld ms\n", static_cast<long long>(took.count()));

  // One connection per pair: each publish reaches the two others once.
  for (auto& me : nodes) {
    EXPECT_EQ(me->bus->SendMsg("ping from %s", me->name.c_str()), 2) << me->name;
    for (auto& other : nodes) {
      if (me == other) continue;
      std::string entry = me->name + ":from " + me->name;
      EXPECT_TRUE(WaitUntil([&] { return other->pings.Messages(entry) == 1; })) << entry;
      EXPECT_EQ(other->events.Connected(me->name), 1);
      EXPECT_EQ(other->readies.Messages(me->name + ":" + me->name), 1);
    }
  }
}

TEST(WatcherMesh, StopAndStartRejoinWithTheSameBindings) {
  std::string domain = LoopbackDomain(FreeUdpPort());
  std::vector<std::unique_ptr<Node>> nodes;
  for (const char* n : {"Alpha", "Beta", "Gamma"}) nodes.emplace_back(new Node(n));
  for (auto& n : nodes) n->bus->start(domain.c_str());
  ASSERT_TRUE(WaitUntil([&] { return HeardReadyFromAll(nodes, 1); }));

  Node& beta = *nodes[1];
  beta.bus->stop();
  EXPECT_TRUE(WaitUntil([&] {
    return nodes[0]->events.Disconnected("Beta") == 1 && nodes[2]->events.Disconnected("Beta") == 1;
  }));
  // Alpha's link to Beta is gone: its publications reach Gamma only.
  EXPECT_TRUE(WaitUntil([&] { return nodes[0]->bus->SendMsg("ping while away") == 1; }));

  beta.bus->start(nullptr);  // the domain of the first start
  ASSERT_TRUE(WaitUntil([&] {
    return HeardReadyFromAll(nodes, 1) && beta.readies.Messages("Alpha:Alpha") == 2 &&
           beta.readies.Messages("Gamma:Gamma") == 2;
  }));
  EXPECT_TRUE(WaitUntil([&] { return nodes[0]->events.Connected("Beta") == 2; }));
  EXPECT_EQ(nodes[0]->bus->SendMsg("ping again"), 2);
  EXPECT_TRUE(WaitUntil([&] { return beta.pings.Messages("Alpha:again") == 1; }));
  EXPECT_EQ(beta.pings.Messages("Alpha:while away"), 0);
}

TEST(WatcherMesh, HearingAnAnnouncementTwiceKeepsOneConnectionPerPair) {
  std::string domain = LoopbackDomain(FreeUdpPort());
  unsigned udpPort = static_cast<unsigned>(std::stoul(domain.substr(domain.rfind(':') + 1)));
  std::vector<std::unique_ptr<Node>> nodes;
  for (const char* n : {"Alpha", "Beta"}) nodes.emplace_back(new Node(n));
  for (auto& n : nodes) n->bus->start(domain.c_str());
  ASSERT_TRUE(WaitUntil([&] { return HeardReadyFromAll(nodes, 1); }));

  TraceCapture capture;
  UdpSocket repeater;
  ASSERT_TRUE(repeater.BindLoopback());
  std::string again = "3 " + std::to_string(nodes[1]->bus->GetApplicationPort()) + "\n";
  ASSERT_TRUE(repeater.SendTo(again, "127.255.255.255", udpPort));

  // Alpha connects to Beta a second time; the duplicate is refused.
  EXPECT_TRUE(capture.WaitFor("Quitting already connected  "));
  std::string heard = " Broadcast de 127.0.0.1:" + std::to_string(repeater.Port()) + " port " +
                      std::to_string(nodes[1]->bus->GetApplicationPort()) + "\n";
  EXPECT_TRUE(capture.WaitFor(heard));
  EXPECT_EQ(capture.Count(heard), 1);  // Beta ignores its own port

  for (auto& me : nodes) EXPECT_EQ(me->bus->SendMsg("ping once"), 1) << me->name;
  EXPECT_TRUE(WaitUntil([&] { return nodes[1]->pings.Messages("Alpha:once") == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return nodes[0]->pings.Messages("Beta:once") == 1; }));
  EXPECT_EQ(nodes[0]->events.Connected("Beta"), 1);
  EXPECT_EQ(nodes[1]->events.Connected("Alpha"), 1);
}

// ---------------------------------------------------------------------------
// One watching bus; datagrams come from a plain UDP socket on loopback.

enum class Outcome { Connects, BadSupervision, BadVersion, Ignored };

struct DatagramCase {
  const char* name;
  // Builds the datagram from the port of a listener standing for the
  // announcer, and the watching bus's own port.
  std::function<std::string(unsigned listener, unsigned own)> datagram;
  Outcome outcome;
  int version;  // for BadVersion
};

// Cases print as their names in failure reports.
void PrintTo(const DatagramCase& c, std::ostream* os) { *os << c.name; }

std::string Num(unsigned n) { return std::to_string(n); }

const DatagramCase kDatagramCases[] = {
    {"valid_with_lf", [](unsigned l, unsigned) { return "3 " + Num(l) + "\n"; }, Outcome::Connects,
     0},
    {"valid_without_lf", [](unsigned l, unsigned) { return "3 " + Num(l); }, Outcome::Connects, 0},
    {"leading_blanks", [](unsigned l, unsigned) { return "   3 " + Num(l) + "\n"; },
     Outcome::Connects, 0},
    {"tab_between_and_trailing_text",
     [](unsigned l, unsigned) { return "3\t" + Num(l) + " and more\n"; }, Outcome::Connects, 0},
    {"long_datagram_read_up_to_256_bytes",
     [](unsigned l, unsigned) { return "3 " + Num(l) + std::string(600, 'x'); }, Outcome::Connects,
     0},
    {"announcement_past_256_bytes_unseen",
     [](unsigned l, unsigned) { return std::string(256, ' ') + "3 " + Num(l) + "\n"; },
     Outcome::BadSupervision, 0},
    {"one_number_only", [](unsigned, unsigned) { return std::string("3\n"); },
     Outcome::BadSupervision, 0},
    {"no_number", [](unsigned, unsigned) { return std::string("hello 3 4\n"); },
     Outcome::BadSupervision, 0},
    {"wrong_version", [](unsigned, unsigned) { return std::string("2 3412\n"); },
     Outcome::BadVersion, 2},
    {"negative_version", [](unsigned, unsigned) { return std::string("-3 3412\n"); },
     Outcome::BadVersion, -3},
    {"own_port_from_another_sender", [](unsigned, unsigned own) { return "3 " + Num(own) + "\n"; },
     Outcome::Ignored, 0},
    {"empty_datagram", [](unsigned, unsigned) { return std::string(); }, Outcome::Ignored, 0},
};

class WatcherDatagram : public ::testing::TestWithParam<DatagramCase> {
 protected:
  void SetUp() override {
    m_udpPort = FreeUdpPort();
    m_bus.reset(new Zarn("Watching", "", nullptr, false));
    ASSERT_NE(m_bus->GetApplicationPort(), 0u);
    m_bus->start(LoopbackDomain(m_udpPort).c_str());
  }

  unsigned m_udpPort = 0;
  std::unique_ptr<Zarn> m_bus;
};

TEST_P(WatcherDatagram, IsHandledAsItsContentSays) {
  const DatagramCase& c = GetParam();
  TcpListener announcer;
  UdpSocket sender, marker;
  ASSERT_TRUE(sender.BindLoopback());
  ASSERT_TRUE(marker.BindLoopback());
  unsigned own = m_bus->GetApplicationPort();
  std::string from = "127.0.0.1:" + Num(sender.Port());

  TraceCapture capture;
  ASSERT_TRUE(sender.SendTo(c.datagram(announcer.Port(), own), "127.0.0.1", m_udpPort));
  // Datagrams are handled one after the other: once the marker's line is
  // out, the case's datagram has been handled (a connect it started goes on
  // on the new peer's own thread).
  ASSERT_TRUE(marker.SendTo("1000 1\n", "127.0.0.1", m_udpPort));
  std::string markerLine =
      " Bad Zarn verion number expected 3 receive 1000 from 127.0.0.1:" + Num(marker.Port()) + "\n";
  ASSERT_TRUE(capture.WaitFor(markerLine)) << "the watcher stopped handling datagrams";

  const std::string badSupervision = " Bad Supervision message expected 'version port'\n";
  std::string broadcastDe = " Broadcast de " + from + " port " + Num(announcer.Port()) + "\n";
  std::string connecting = " Connecting to  127.0.0.1:" + Num(announcer.Port()) + "\n";
  zarn_test::RawSocket connection = announcer.Accept(c.outcome == Outcome::Connects ? 5000 : 0);
  EXPECT_EQ(capture.Count("Receive Broadcast error"), 0);

  switch (c.outcome) {
    case Outcome::Connects: {
      EXPECT_TRUE(capture.Has(broadcastDe));
      EXPECT_TRUE(capture.Has(connecting));
      ASSERT_NE(connection, zarn_test::kNoSocket) << "no connection to the announced port";
      // The new peer introduces the watching bus first.
      EXPECT_EQ(ReadLine(connection, 5000), "6 " + Num(own) + kStx + "Watching\n");
      break;
    }
    case Outcome::BadSupervision:
      EXPECT_EQ(capture.Count(badSupervision), 1);
      EXPECT_EQ(connection, zarn_test::kNoSocket);
      break;
    case Outcome::BadVersion:
      EXPECT_TRUE(capture.Has(" Bad Zarn verion number expected 3 receive " +
                              std::to_string(c.version) + " from " + from + "\n"));
      EXPECT_EQ(connection, zarn_test::kNoSocket);
      break;
    case Outcome::Ignored:
      EXPECT_EQ(capture.Count(badSupervision), 0);
      EXPECT_EQ(capture.Count(" Broadcast de "), 0);
      EXPECT_EQ(capture.Count("Bad Zarn verion"), 1);  // the marker's only
      EXPECT_EQ(connection, zarn_test::kNoSocket);
      break;
  }
  zarn_test::CloseSocket(connection);
}

INSTANTIATE_TEST_SUITE_P(Cases, WatcherDatagram, ::testing::ValuesIn(kDatagramCases),
                         [](const ::testing::TestParamInfo<DatagramCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(WatcherOwn, OwnAnnouncementIsHeardAndIgnored) {
  unsigned udpPort = FreeUdpPort();
  UdpSocket listener, marker;
  ASSERT_TRUE(listener.BindShared(udpPort));
  ASSERT_TRUE(marker.BindLoopback());
  TraceCapture capture;
  Zarn bus("Alone", "", nullptr, false);
  bus.start(LoopbackDomain(udpPort).c_str());

  // The announcement went out on the broadcast address...
  std::string got;
  ASSERT_TRUE(listener.Receive(got, 5000));
  EXPECT_EQ(got, "3 " + Num(bus.GetApplicationPort()) + "\n");
  // ...and came back to the bus, which handles a later datagram after it.
  // Broadcast, since a unicast datagram reaches only one of the sockets
  // that share the port.
  ASSERT_TRUE(marker.SendTo("1000 1\n", "127.255.255.255", udpPort));
  ASSERT_TRUE(capture.WaitFor(" receive 1000 from "));
  EXPECT_EQ(capture.Count(" Broadcast de "), 0);
  EXPECT_EQ(capture.Count("Connexion de"), 0);
}

// ---------------------------------------------------------------------------

struct SplitCase {
  const char* domain;
  unsigned port;
  std::vector<std::string> addresses;
};

TEST(WatcherDomain, SplitsPortAndAddressList) {
  const SplitCase cases[] = {
      {"127.255.255.255:2010", 2010, {"127.255.255.255"}},
      {"10.0.0.255,10.0.1.255:2010", 2010, {"10.0.0.255", "10.0.1.255"}},
      {"10.0.0.255, 10.0.1.255:2010", 2010, {"10.0.0.255", "", "10.0.1.255"}},
      {"a\tb c:7", 7, {"a", "b", "c"}},
      {",a:7", 7, {"", "a"}},
      {"a,:7", 7, {"a"}},
      {"a,,:7", 7, {"a", ""}},
      {"buildhost.example:5000", 5000, {"buildhost.example"}},
      {"no-colon-at-all", 0, {"no-colon-at-all"}},
      {":5000", 5000, {}},
      {"fe80::1:9", 9, {"fe80::1"}},
      {"a:12ab", 12, {"a"}},
      {"a:port", 0, {"a"}},
      {"a:", 0, {"a"}},
      {"a: 42", 42, {"a"}},
      {"", 0, {}},
  };
  for (const auto& c : cases) {
    ZarnDomainParts parts = ZarnSplitDomain(c.domain);
    EXPECT_EQ(parts.port, c.port) << c.domain;
    EXPECT_EQ(parts.addresses, c.addresses) << c.domain;
  }
}

struct StartCase {
  const char* name;
  std::string domainBeforePort;  // the port is appended
  std::vector<std::string> entries;
  std::vector<std::string> skipped;  // neither an IPv4 address nor a resolving name
};

// Through a real start: one trace line, one membership check and one send
// per usable entry, in order, at the domain's port; one trace line per
// entry skipped; and the broadcast entries reach a plain socket listening
// on that port.
TEST(WatcherDomain, StartAnnouncesOnEveryUsableEntry) {
  const StartCase cases[] = {
      {"plain", "127.255.255.255", {"127.255.255.255"}, {}},
      {"colon_and_port_only", "", {"127.255.255.255"}, {}},
      {"two_entries", "127.0.0.1,127.255.255.255", {"127.0.0.1", "127.255.255.255"}, {}},
      {"comma_and_blank",
       "127.255.255.255, 127.255.255.255",
       {"127.255.255.255", "127.255.255.255"},
       {""}},
      {"host_name", "localhost,127.255.255.255", {"localhost", "127.255.255.255"}, {}},
      {"number_past_255", "300.1.1.1,127.255.255.255", {"127.255.255.255"}, {"300.1.1.1"}},
      // The resolver would take these for 1.2.0.3 and 0.0.0.1.
      {"three_numbers", "1.2.3,127.255.255.255,1", {"127.255.255.255"}, {"1.2.3", "1"}},
      {"five_numbers", "127.255.255.255,1.2.3.4.5", {"127.255.255.255"}, {"1.2.3.4.5"}},
      {"unknown_name",
       "no-such-host.invalid,127.255.255.255",
       {"127.255.255.255"},
       {"no-such-host.invalid"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned udpPort = FreeUdpPort();
    UdpSocket listener;
    ASSERT_TRUE(listener.BindShared(udpPort));
    TraceCapture capture;
    Zarn bus("Announcer", "", nullptr, false);
    bus.start((c.domainBeforePort + ":" + Num(udpPort)).c_str());

    std::vector<std::string> expected, members, skipped;
    for (const auto& e : c.entries) {
      expected.push_back("Zarn Broadcasting on " + e + ":" + Num(udpPort) + "\n");
      members.push_back("CThreadedSocket::AddMember adding " + e + "\n");
    }
    for (const auto& e : c.skipped) skipped.push_back(" Bad domain address '" + e + "' skipped\n");
    EXPECT_EQ(LinesStartingWith(capture, "Zarn Broadcasting on "), expected);
    EXPECT_EQ(LinesStartingWith(capture, "CThreadedSocket::AddMember adding "), members);
    EXPECT_EQ(LinesStartingWith(capture, " Bad domain address "), skipped);
    EXPECT_EQ(LinesStartingWith(capture, " Announcement to "), std::vector<std::string>());
    std::string got;
    ASSERT_TRUE(listener.Receive(got, 5000));
    EXPECT_EQ(got, "3 " + Num(bus.GetApplicationPort()) + "\n");
    bus.stop();
  }
}

// An announcement the network refuses (no datagram goes to port 0) is
// traced with the socket error; the entries after it are still announced.
TEST(WatcherDomain, FailedAnnouncementIsTraced) {
  TraceCapture capture;
  Zarn bus("Announcer", "", nullptr, false);
  bus.start("127.255.255.255,127.0.0.1:0");
  std::vector<std::string> failed = LinesStartingWith(capture, " Announcement to ");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].rfind(" Announcement to 127.255.255.255:0 not sent: error ", 0), 0u)
      << failed[0];
  EXPECT_EQ(failed[1].rfind(" Announcement to 127.0.0.1:0 not sent: error ", 0), 0u) << failed[1];
  EXPECT_NE(failed[0], " Announcement to 127.255.255.255:0 not sent: error 0\n");
  bus.stop();
}

// ---------------------------------------------------------------------------
// Announcers that do not play along.

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

using zarn_test::Blackhole;

// A connect to a blackhole does not hold up discovery: another bus
// announced right after it is connected at once, and stop() returns while
// that connect is still pending.
TEST(WatcherFaults, BlackholeAnnouncementDelaysNeitherDiscoveryNorStop) {
  Blackhole hole;
  ASSERT_TRUE(hole.Full()) << "could not fill the accept queue";
  const unsigned udpPort = FreeUdpPort();
  Node a("Hearer"), b("Newcomer");
  // Far longer than any bound below: a connect that held the watcher up
  // would show.
  a.bus->SetConnectTimeout(30000);
  a.bus->start(LoopbackDomain(udpPort).c_str());
  UdpSocket sender;
  ASSERT_TRUE(sender.BindLoopback());
  TraceCapture capture;
  ASSERT_TRUE(sender.SendTo("3 " + Num(hole.Port()) + "\n", "127.0.0.1", udpPort));
  ASSERT_TRUE(capture.WaitFor(" Connecting to  127.0.0.1:" + Num(hole.Port()) + "\n"));

  const auto announced = Clock::now();
  ASSERT_TRUE(sender.SendTo("3 " + Num(b.bus->GetApplicationPort()) + "\n", "127.0.0.1", udpPort));
  ASSERT_TRUE(WaitUntil(
      [&] { return a.events.Connected("Newcomer") == 1 && b.events.Connected("Hearer") == 1; },
      std::chrono::milliseconds(10000)));
  const long long discovered = MsSince(announced);

  const auto stopping = Clock::now();
  a.bus->stop();
  const long long stopped = MsSince(stopping);
  std::printf(
      "with a blackhole connect pending: discovery of another bus %lld ms, stop() %lld ms\n",
      discovered, stopped);
  EXPECT_LE(discovered, 1000);
  EXPECT_LE(stopped, 2000);
}

// Holder: a port that accepts every connection and then says nothing.
class Holder {
 public:
  Holder() : m_listener(SOMAXCONN) {
    m_thread = std::thread([this] {
      while (!m_done.load()) {
        zarn_test::RawSocket c = m_listener.Accept(20);
        if (c == zarn_test::kNoSocket) continue;
        std::lock_guard<std::mutex> hold(m_lock);
        m_held.push_back(c);
      }
    });
  }
  ~Holder() {
    m_done.store(true);
    m_thread.join();
    for (zarn_test::RawSocket c : m_held) zarn_test::CloseSocket(c);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  unsigned Port() const { return m_listener.Port(); }
  int Held() {
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<int>(m_held.size());
  }
  // CloseHeld: closes the connections held so far, as an announcer that
  // gives up would; the ones accepted later are held again.
  void CloseHeld() {
    std::lock_guard<std::mutex> hold(m_lock);
    for (zarn_test::RawSocket c : m_held) zarn_test::CloseSocket(c);
    m_held.clear();
  }

 private:
  zarn_test::LoopbackListener m_listener;
  std::atomic<bool> m_done{false};
  std::mutex m_lock;  // guards m_held
  std::vector<zarn_test::RawSocket> m_held;
  std::thread m_thread;
};

// 2000 announcements of a port that accepts and holds. The first ones are
// registered with an introduction time-out longer than the test, so that
// the bound on connects in progress is reached however slowly they come:
// the rest of those bursts are dropped with a trace line, and the holder
// then lets them go. The later ones, with a short time-out, are each
// closed when their introduction does not come. Descriptors and threads
// stay bounded, and a real bus announced afterwards is connected.
TEST(WatcherFaults, HeldAnnouncementsStayBounded) {
  // kBound: the bus's bound on connects in progress.
  const int kAnnouncements = 2000, kBurst = 50, kBound = 64;
  // No connect of the first bursts ends by itself while the test runs.
  const unsigned kPastTheTestMs = 600000;
  Holder holder;
  const unsigned udpPort = FreeUdpPort();
  Node a("Hearer"), b("Real");
  a.bus->SetIntroductionTimeout(kPastTheTestMs);
  a.bus->SetConnectTimeout(kPastTheTestMs);
  a.bus->start(LoopbackDomain(udpPort).c_str());
  UdpSocket sender;
  ASSERT_TRUE(sender.BindLoopback());
  const int baseThreads = zarn_test::Threads(), baseFds = zarn_test::OpenDescriptors();
  int maxThreads = 0, maxBusFds = 0;
  auto sample = [&] {
    maxThreads = std::max(maxThreads, zarn_test::Threads());
    // The holder's accepted sockets are the test's, not the bus's.
    maxBusFds = std::max(maxBusFds, zarn_test::OpenDescriptors() - holder.Held());
  };
  auto threadsBack = [&] {
    return WaitUntil(
        [&] {
          sample();
          return zarn_test::Threads() <= baseThreads;
        },
        std::chrono::milliseconds(10000));
  };
  TraceCapture capture;
  const std::string held = "127.0.0.1:" + Num(holder.Port());
  const std::string connecting = " Connecting to  " + held + "\n";
  const std::string dropped =
      " Announcement of " + held + " dropped: too many connects in progress\n";
  const std::string timedOut = "Quitting introduction not finished in time  " + held + "\n";
  const std::string announcement = "3 " + Num(holder.Port()) + "\n";
  int sent = 0, bursts = 0;
  // Handled in order: a burst is through once its marker is.
  auto sendBurst = [&] {
    for (int k = 0; k < kBurst; ++k, ++sent)
      if (!sender.SendTo(announcement, "127.0.0.1", udpPort)) return false;
    ++bursts;
    return sender.SendTo("1000 1\n", "127.0.0.1", udpPort) && WaitUntil([&] {
             sample();
             return capture.Count(" receive 1000 from ") >= bursts;
           });
  };

  while (sent <= kBound) ASSERT_TRUE(sendBurst()) << "burst " << bursts;
  const int firstSent = sent, firstConnects = capture.Count(connecting),
            firstDrops = capture.Count(dropped);
  EXPECT_EQ(firstConnects, kBound);
  EXPECT_EQ(firstDrops, firstSent - kBound);
  auto allHeld = [&] {
    sample();
    return holder.Held() == kBound;
  };
  ASSERT_TRUE(WaitUntil(allHeld)) << holder.Held() << " held";
  holder.CloseHeld();
  ASSERT_TRUE(threadsBack()) << "the connects the holder closed are still there";

  // From here on the time-outs make room again.
  a.bus->SetIntroductionTimeout(300);
  a.bus->SetConnectTimeout(3000);
  while (sent < kAnnouncements) ASSERT_TRUE(sendBurst()) << "burst " << bursts;
  ASSERT_TRUE(threadsBack()) << "held connects outlived their introduction time-out";
  const int heard = capture.Count(" Broadcast de ");
  const int connects = capture.Count(connecting), drops = capture.Count(dropped);
  std::printf(
      "%d announcements heard: of the first %d, %d connects and %d dropped; of the rest, %d "
      "connects (%d timed out) and %d dropped; at most %d threads (%d before), %d bus "
      "descriptors (%d before)\n",
      heard, firstSent, firstConnects, firstDrops, connects - firstConnects,
      capture.Count(timedOut), drops - firstDrops, maxThreads, baseThreads, maxBusFds, baseFds);
  EXPECT_EQ(heard, kAnnouncements);
  EXPECT_EQ(connects + drops, kAnnouncements);
  // Each later connect was ended by its time-out, and none of the first.
  EXPECT_GT(connects, kBound);
  EXPECT_EQ(capture.Count(timedOut), connects - kBound);
  // Two threads and two descriptors per connect in progress.
  EXPECT_LE(maxThreads, baseThreads + 2 * kBound + 4);
  EXPECT_LE(maxBusFds, baseFds + 2 * (1 + zarn_test::kDescriptorsPerThread) * kBound + 8);

  ASSERT_TRUE(sender.SendTo("3 " + Num(b.bus->GetApplicationPort()) + "\n", "127.0.0.1", udpPort));
  EXPECT_TRUE(WaitUntil(
      [&] { return a.events.Connected("Real") == 1 && b.events.Connected("Hearer") == 1; }));
}

}  // namespace
