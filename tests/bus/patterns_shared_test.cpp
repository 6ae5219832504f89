// Publishing to many pattern tables at once: programs of equal texts shared
// between tables, one run per program per message, each table charged as
// if alone, and the prefilter leaving every outcome as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/PeerPatterns.h"
#include "bus/PeerPatternsCache.h"
#include "bus/patterns_recorder.h"
#include "support/trace_capture.h"

namespace {

using Event = zarn_test::RecordedEvent;
using zarn_test::Recorder;

void Fill(PeerPatterns& table, const std::vector<std::pair<int, const char*>>& patterns) {
  for (const auto& p : patterns) {
    auto pattern = std::make_shared<const PeerPatterns::Pattern>(p.second);
    ASSERT_TRUE(pattern->regexp.IsCompiled()) << p.second;
    ASSERT_EQ(table.Add(p.first, pattern, 100000, 1 << 24), PeerPatterns::kStored);
  }
}

// Two patterns of different texts whose matches on subject each take less
// than the budget, and both together more.
struct Costly {
  const char* first = "(aa|a)*c";
  const char* second = "(a|aa)*c";
  std::string subject;
};

Costly FindCostly() {
  Costly c;
  const Regexp first(c.first, false), second(c.second, false);
  for (int n = 10; n < 60; ++n) {
    const std::string subject = std::string(static_cast<std::size_t>(n), 'a') + "bc";
    RegexpMatch m;
    long b1 = Regexp::kWorkBudget, b2 = Regexp::kWorkBudget;
    const bool ok1 = first.Match(subject.c_str(), m, b1);
    const long w1 = m.Work();
    const bool ok2 = second.Match(subject.c_str(), m, b2);
    const long w2 = m.Work();
    if (!ok1 || !ok2) break;  // past the budget alone
    if (w1 + w2 > Regexp::kWorkBudget) {
      c.subject = subject;
      break;
    }
  }
  return c;
}

}  // namespace

// Tables holding the same texts hold the same programs, which live as long
// as some table holds them; a publish to all of them runs each program once
// and gives each table the same captures.
TEST(SharedPatterns, EqualTextsShareOneProgramAndOneRun) {
  const std::size_t before = PeerPatternsCache::Live();
  {
    PeerPatterns a, b, c;
    // a is large enough to be prefiltered; b and c have each pattern tried.
    Fill(a, {{0, "^shared/1 (.*) (.*)"},
             {1, "only in a=(.*)"},
             {2, "shared=([0-9]+)"},
             {3, "^other (.*)"},
             {4, "nothing=(.*)"}});
    Fill(b, {{5, "shared=([0-9]+)"}, {7, "^shared/1 (.*) (.*)"}});
    Fill(c, {{0, "^shared/1 (.*) (.*)"}});
    EXPECT_EQ(PeerPatternsCache::Live(), before + 5);
    EXPECT_EQ((*a.Snapshot())[0].second->program, (*c.Snapshot())[0].second->program);
    EXPECT_EQ((*a.Snapshot())[2].second->program, (*b.Snapshot())[0].second->program);
    EXPECT_NE((*a.Snapshot())[0].second->program, (*a.Snapshot())[2].second->program);

    const char* message = "shared/1 left x=1 shared=42 right";
    PublishMatches matches(message);
    Recorder ra, rb, rc;
    EXPECT_EQ(a.Publish(a.Snapshot(), matches, ra), 2);
    EXPECT_EQ(b.Publish(b.Snapshot(), matches, rb), 2);
    EXPECT_EQ(c.Publish(c.Snapshot(), matches, rc), 1);
    // The three patterns of a alone are ruled out by the prefilter: two
    // programs run.
    EXPECT_EQ(matches.Runs(), 2);
    const std::vector<std::string> prefix = {"left x=1 shared=42", "right"};
    EXPECT_EQ(ra.events,
              (std::vector<Event>{{'m', 0, prefix, 0, false}, {'m', 2, {"42"}, 0, false}}));
    EXPECT_EQ(rb.events,
              (std::vector<Event>{{'m', 5, {"42"}, 0, false}, {'m', 7, prefix, 0, false}}));
    EXPECT_EQ(rc.events, (std::vector<Event>{{'m', 0, prefix, 0, false}}));

    // A table alone gets what it got among the others.
    Recorder alone;
    b.Publish(message, alone);
    EXPECT_EQ(alone.events, rb.events);

    a.Clear();
    c.Clear();
    EXPECT_EQ(PeerPatternsCache::Live(), before + 2);  // b still holds two
  }
  EXPECT_EQ(PeerPatternsCache::Live(), before);
}

// Each table is charged the whole work of a shared run. A table whose
// budget an earlier pattern has mostly spent runs out on the shared pattern
// even though another table's run of it succeeded, and the other way
// round: in either order every table sees what it would see alone.
TEST(SharedPatterns, EachTableIsChargedAsIfAlone) {
  zarn_test::TraceCapture trace;
  const Costly costly = FindCostly();
  ASSERT_FALSE(costly.subject.empty()) << "no subject found for the two costly patterns";
  const char* subject = costly.subject.c_str();
  const std::vector<Event> both = {{'m', 0, {}, 0, false}, {'x', 1, {}, 1, false}};
  const std::vector<Event> one = {{'m', 0, {}, 0, false}};
  {
    PeerPatterns a, b;
    Fill(a, {{0, costly.first}, {1, costly.second}});
    Fill(b, {{0, costly.second}});
    Recorder ra, rb;
    a.Publish(subject, ra);
    b.Publish(subject, rb);
    ASSERT_EQ(ra.events, both);
    ASSERT_EQ(rb.events, one);
  }
  for (const bool aFirst : {true, false}) {
    SCOPED_TRACE(aFirst ? "a first" : "b first");
    PeerPatterns a, b;
    Fill(a, {{0, costly.first}, {1, costly.second}});
    Fill(b, {{0, costly.second}});
    PublishMatches matches(subject);
    Recorder ra, rb;
    if (aFirst) a.Publish(a.Snapshot(), matches, ra);
    b.Publish(b.Snapshot(), matches, rb);
    if (!aFirst) a.Publish(a.Snapshot(), matches, ra);
    EXPECT_EQ(ra.events, both);
    EXPECT_EQ(rb.events, one);
    // The shared pattern ran twice: its known outcome did not hold for the
    // other table's budget.
    EXPECT_EQ(matches.Runs(), 3);
  }
  // Outcomes that hold for every table are shared: a success within the
  // budget, and a pattern that uses up a whole budget (traced once).
  for (const char* text : {costly.second, "((a+)+)+[bc]"}) {
    SCOPED_TRACE(text);
    const bool hostile = text != costly.second;
    const std::string s = hostile ? std::string(40, 'a') : costly.subject;
    PeerPatterns tables[3];
    for (PeerPatterns& t : tables) Fill(t, {{3, text}});
    const int abandonedBefore = trace.Count("match abandoned");
    PublishMatches matches(s.c_str());
    for (PeerPatterns& t : tables) {
      Recorder r;
      EXPECT_EQ(t.Publish(t.Snapshot(), matches, r), hostile ? 0 : 1);
      EXPECT_EQ(r.events,
                (std::vector<Event>{{hostile ? 'x' : 'm', 3, {}, hostile ? 1 : 0, false}}));
    }
    EXPECT_EQ(matches.Runs(), 1);
    EXPECT_EQ(trace.Count("match abandoned") - abandonedBefore, hostile ? 1 : 0);
  }
}

// A program slot given again while a publish is under way is not taken for
// the program that had it.
TEST(SharedPatterns, ASlotGivenAgainIsAnotherProgram) {
  auto first = PeerPatternsCache::Get("^slot (a)");
  const uint32_t slot = first->slot;
  PublishMatches matches("slot b");
  long budget = Regexp::kWorkBudget;
  PatternCaptures captures;
  EXPECT_EQ(matches.Match(*first, budget, captures), PublishMatches::kFailed);
  first.reset();
  auto second = PeerPatternsCache::Get("^slot (b)");
  ASSERT_EQ(second->slot, slot);
  EXPECT_EQ(matches.Match(*second, budget, captures), PublishMatches::kMatched);
  ASSERT_EQ(captures.GetGroupCount(), 1);
  EXPECT_EQ(captures.GetGroup(1), "b");
  EXPECT_EQ(matches.Runs(), 2);
}

// The prefilter changes no outcome: a table publishing through it and one
// publishing every pattern report the same matches, captures, used-up
// budgets and drops, message after message.
TEST(SharedPatterns, PrefilteredTableReportsWhatTheUnfilteredOneDoes) {
  zarn_test::TraceCapture trace;
  const std::vector<std::pair<int, const char*>> patterns = {
      {0, "^sensor/1 (.*)"},
      {1, "^sensor/12 (.*)"},
      {2, "^sensor/1"},
      {3, "^sensor"},
      {4, "field1=(.*)"},
      {5, "field12=([0-9]+)"},
      {6, "vantro appli=(.*) string=(.*)"},
      {7, "\\<alarm\\>"},
      {8, "\\<al"},
      {9, "arm\\> (.*)$"},
      {10, "([a-z]+)=([0-9]+)"},
      {11, "^(sensor|probe)/([0-9]+)"},
      {12, ".*"},
      {13, "x*yz"},
      {14, "ab?c"},
      {15, "(.*) alarm in (hall|yard)"},
      {16, "^$"},
      {17, "[Ss][Ee][Nn]sor/1"},
      {40, "((a+)+)+[bc]"},
      {41, "a$"},
  };
  const std::string fortyAs(40, 'a');
  const std::vector<std::string> messages = {
      "sensor/1 up",
      "sensor/12 x field12=77",
      "sensor/123",
      "SENsor/1 field1=",
      "probe/9 field1=a",
      "vantro appli=Notepad string=-h",
      "the alarm in hall",
      "alarms in yard",
      "false alarm",
      "xyz abc ac abbc",
      "",
      "nothing here",
      fortyAs,
      fortyAs,
      fortyAs,
      fortyAs,
      "aaaa",
  };
  PeerPatterns filtered, unfiltered;
  Fill(filtered, patterns);
  Fill(unfiltered, patterns);
  int runs = 0, tried = 0;
  for (const std::string& message : messages) {
    SCOPED_TRACE("'" + message + "'");
    Recorder f, u;
    PublishMatches matches(message.c_str());
    const int n = filtered.Publish(filtered.Snapshot(), matches, f);
    EXPECT_EQ(n, unfiltered.PublishUnfiltered(message.c_str(), u));
    EXPECT_EQ(f.events, u.events);
    runs += matches.Runs();
    tried += static_cast<int>(filtered.Count());
  }
  EXPECT_EQ(filtered.Count(), unfiltered.Count());
  EXPECT_EQ(filtered.Count(), static_cast<int>(patterns.size()) - 1);  // the hostile one dropped
  // And the prefilter does rule patterns out.
  EXPECT_LT(runs, tried / 2);
}
