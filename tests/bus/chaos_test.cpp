// Chaos: bus processes (chaos_node) publish sequence numbers to each other
// on a domain of their own while some of them are killed (SIGKILL) and
// restarted under a new name. What each process that is still there at the
// end received is checked per sender per connection lifetime: nothing
// lost, duplicated or reordered while a connection lives, and, once all
// stop publishing, every live connection delivers up to the sender's last
// number. Messages published while no connection was up are not expected.
//
// ZARN_CHAOS_SECONDS makes the kill rounds go on for that long (the soak,
// scripts/soak.sh); by default a few rounds run, taking a few seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/sockets.h"
#include "support/trace_capture.h"

#ifndef CHAOS_NODE
#error "CHAOS_NODE must name the node program"
#endif

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

const int kStable = 2;   // never killed
const int kChurned = 3;  // killed and restarted
const int kNodes = kStable + kChurned;

class ChaosNode {
 public:
  ChaosNode(const std::string& name, const std::string& domain)
      : m_name(name), m_child(CHAOS_NODE, {name, domain}) {}

  const std::string& Name() const { return m_name; }
  void Send(const std::string& command) { m_child.Write(command + "\n"); }
  void Kill() {
    m_child.Kill();
    m_child.WaitExit(seconds(10));
  }
  // Finish: ends the input (the node stops and exits); its exit status.
  int Finish() {
    m_child.CloseStdin();
    return m_child.WaitExit(seconds(20));
  }
  std::string Stderr() { return m_child.Stderr(); }

  // Lines: the complete lines written so far.
  std::vector<std::string> Lines() { return m_child.StdoutLines(); }
  // Last: the rest of the last line beginning with "word ", or "".
  std::string Last(const std::string& word) {
    std::string found;
    for (const auto& l : Lines())
      if (l.compare(0, word.size() + 1, word + " ") == 0) found = l.substr(word.size() + 1);
    return found;
  }
  bool WaitLine(const std::string& line, milliseconds timeout) {
    return zarn_test::WaitUntil(
        [&] {
          for (const auto& l : Lines())
            if (l == line) return true;
          return false;
        },
        timeout);
  }
  // Flowing: "" once exactly senders senders are connected to it and it got
  // count or more messages from each on its present connection; else how
  // far it is from that ("senders:<n>" and NAME:<count> for each short one).
  std::string Flowing(int senders, int count) {
    size_t before = Lines().size();
    Send("flowing " + std::to_string(senders) + " " + std::to_string(count));
    std::string answer = "no answer";
    zarn_test::WaitUntil(
        [&] {
          auto lines = Lines();
          for (size_t i = before; i < lines.size(); ++i) {
            if (lines[i] == "FLOWING") answer = "";
            if (lines[i].compare(0, 3, "DRY") == 0) answer = lines[i].substr(3);
          }
          return answer != "no answer";
        },
        seconds(15));
    return answer;
  }

 private:
  std::string m_name;
  zarn_test::ChildProcess m_child;
};

struct Totals {
  long long messages = 0, lost = 0, duplicated = 0, reordered = 0, stray = 0;
  int kills = 0;
};

int ChaosSeconds() {
  const char* s = std::getenv("ZARN_CHAOS_SECONDS");
  return s ? std::atoi(s) : 0;
}

TEST(Chaos, KilledAndRestartedBusesLoseNothingOnLiveConnections) {
  // Wine 8 keeps the sockets of a terminated process open in its server:
  // after a kill, the killed node's listening socket still listens and its
  // connections stay established, their receive queues growing with what
  // the others still send it, so no peer ever sees it go and each counts
  // one sender too many. Windows closes a terminated process's sockets.
  if (zarn_test::kSystemWinsock)
    GTEST_SKIP() << "Wine keeps a killed process's sockets open: its peers never see it go";
  const std::string domain = zarn_test::TestDomain();
  std::vector<std::unique_ptr<ChaosNode>> nodes;  // the live incarnation of each slot
  std::vector<int> generation(kNodes, 0);
  auto NameOf = [&](int slot) {
    return (slot < kStable ? "s" : "c") + std::to_string(slot) + "g" +
           std::to_string(generation[slot]);
  };
  // All at once: buses that start together hear each other both ways.
  for (int i = 0; i < kNodes; ++i) nodes.emplace_back(new ChaosNode(NameOf(i), domain));
  // Each round kills once every connection carries messages.
  const int kFlow = 100;
  for (auto& n : nodes)
    ASSERT_EQ(n->Flowing(kNodes - 1, kFlow), "") << n->Name() << "\n" << n->Stderr();

  Totals totals;
  const int soak = ChaosSeconds();
  const auto end = Clock::now() + seconds(soak);
  for (int round = 0; soak > 0 ? Clock::now() < end : round < 12; ++round) {
    // Mostly one victim; every third round two at once, every fourth all
    // the churned ones (restarted together, they hear each other both ways).
    std::vector<int> victims = {kStable + round % kChurned};
    if (round % 4 == 3) {
      victims.clear();
      for (int c = 0; c < kChurned; ++c) victims.push_back(kStable + c);
    } else if (round % 3 == 2) {
      victims.push_back(kStable + (round + 1) % kChurned);
    }
    for (int v : victims) {
      nodes[v]->Kill();
      ++totals.kills;
    }
    for (int v : victims) {
      ++generation[v];
      nodes[v].reset(new ChaosNode(NameOf(v), domain));
    }
    for (auto& n : nodes)
      ASSERT_EQ(n->Flowing(kNodes - 1, kFlow), "") << "round " << round << ": " << n->Name() << "\n"
                                                   << n->Stderr();
  }

  // Everyone stops publishing; every live connection must then bring all.
  std::map<std::string, long long> last;
  for (auto& n : nodes) {
    n->Send("hold");
    ASSERT_TRUE(zarn_test::WaitUntil([&] { return !n->Last("LAST").empty(); }, seconds(10)))
        << n->Name();
    last[n->Name()] = std::atoll(n->Last("LAST").c_str());
  }
  for (auto& n : nodes) {
    std::string expect;
    for (const auto& l : last)
      if (l.first != n->Name())
        expect += (expect.empty() ? "expect " : ",") + l.first + "=" + std::to_string(l.second);
    n->Send(expect);
  }
  for (auto& n : nodes) {
    ASSERT_TRUE(zarn_test::WaitUntil(
        [&] { return n->WaitLine("CAUGHT", milliseconds(0)) || !n->Last("BEHIND").empty(); },
        seconds(15)))
        << n->Name();
    EXPECT_EQ(n->Last("BEHIND"), "")
        << n->Name() << " has not received all from (sender:last received)";
  }

  for (auto& n : nodes) {
    n->Send("report");
    ASSERT_TRUE(n->WaitLine("END", seconds(10))) << n->Name();
    int lifetimes = 0;
    for (const auto& line : n->Lines()) {
      std::istringstream f(line);
      std::string word, sender;
      f >> word;
      if (word == "STRAY") {
        long long stray = -1, downs = -1;
        f >> stray >> downs;
        totals.stray += stray;
        EXPECT_EQ(stray, 0) << n->Name() << " got messages from senders it had not seen connect";
        EXPECT_EQ(downs, 0) << n->Name() << " saw senders go that it had not seen connect";
      }
      if (word != "LIFE") continue;
      long long first, lastN, count, lost, dup, reord;
      int open;
      f >> sender >> first >> lastN >> count >> lost >> dup >> reord >> open;
      ASSERT_FALSE(f.fail()) << line;
      ++lifetimes;
      totals.messages += count;
      totals.lost += lost;
      totals.duplicated += dup;
      totals.reordered += reord;
      EXPECT_EQ(lost + dup + reord, 0) << n->Name() << ": " << line;
    }
    // At least one lifetime per other live node, each closed one or more
    // per incarnation it saw go.
    EXPECT_GE(lifetimes, kNodes - 1) << n->Name();
  }
  std::printf(
      "chaos: %lld messages checked, %d kills, %lld lost, %lld duplicated, %lld reordered,"
      " %lld stray\n",
      totals.messages, totals.kills, totals.lost, totals.duplicated, totals.reordered,
      totals.stray);
  for (auto& n : nodes) EXPECT_EQ(n->Finish(), 0) << n->Name() << "\n" << n->Stderr();
}

}  // namespace
