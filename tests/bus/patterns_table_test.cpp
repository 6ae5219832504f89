// The per-peer pattern table (bounds, snapshots, the shared work budget of a
// publish) and the check of incoming captures against a binding's pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "bus/CaptureCheck.h"
#include "bus/PeerPatterns.h"
#include "bus/patterns_recorder.h"
#include "support/trace_capture.h"

namespace {

const char kHostile[] = "((a+)+)+[bc]";
const std::string kFortyAs(40, 'a');

std::shared_ptr<const PeerPatterns::Pattern> Compiled(const char* text) {
  auto p = std::make_shared<const PeerPatterns::Pattern>(text);
  EXPECT_TRUE(p->regexp.IsCompiled()) << text;
  return p;
}

using zarn_test::Recorder;

std::vector<int> Ids(const PeerPatterns::Table& table) {
  std::vector<int> ids;
  for (const auto& e : table) ids.push_back(e.first);
  return ids;
}

// Each step stores a pattern (or removes one) and says what the bound
// makes of it; the table's count and bytes follow the steps.
TEST(PeerPatternsBounds, CountAndBytesTable) {
  struct Step {
    int id;
    const char* text;  // null: remove id
    PeerPatterns::AddResult result;
    int count;
    std::size_t bytes;
  };
  struct Case {
    const char* what;
    int maxCount;
    std::size_t maxBytes;
    std::vector<Step> steps;
  };
  const std::size_t k = PeerPatterns::kCostPerTextByte;
  const Case cases[] = {
      {"count bound",
       2,
       1000,
       {{0, "a", PeerPatterns::kStored, 1, k},
        {70000, "b", PeerPatterns::kStored, 2, 2 * k},
        {5, "c", PeerPatterns::kTooMany, 2, 2 * k},
        {70000, "bb", PeerPatterns::kStored, 2, 3 * k},  // a replacement adds none
        {0, nullptr, PeerPatterns::kStored, 1, 2 * k},
        {5, "c", PeerPatterns::kStored, 2, 3 * k}}},
      {"byte bound",
       100,
       8 * k,
       {{1, "abcd", PeerPatterns::kStored, 1, 4 * k},
        {2, "abcd", PeerPatterns::kStored, 2, 8 * k},  // exactly the bound
        {3, "a", PeerPatterns::kTooLarge, 2, 8 * k},
        {2, "abcde", PeerPatterns::kTooLarge, 2, 8 * k},  // a larger replacement
        {2, "ab", PeerPatterns::kStored, 2, 6 * k},
        {3, "ab", PeerPatterns::kStored, 3, 8 * k}}},
      {"one pattern larger than the bound",
       100,
       3 * k,
       {{0, "abcd", PeerPatterns::kTooLarge, 0, 0}, {0, "abc", PeerPatterns::kStored, 1, 3 * k}}},
      {"no pattern allowed", 0, 1000, {{0, "a", PeerPatterns::kTooMany, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeerPatterns table;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = c.steps[i];
      auto before = table.Snapshot();
      if (s.text == nullptr) {
        EXPECT_TRUE(table.Remove(s.id));
      } else {
        EXPECT_EQ(table.Add(s.id, Compiled(s.text), c.maxCount, c.maxBytes), s.result);
        // A refused pattern leaves the table as it was.
        if (s.result != PeerPatterns::kStored) {
          EXPECT_EQ(Ids(*table.Snapshot()), Ids(*before));
        }
      }
      EXPECT_EQ(table.Count(), s.count);
      EXPECT_EQ(table.Bytes(), s.bytes);
    }
  }
}

TEST(PeerPatternsTable, AnyNonNegativeNumberInIncreasingOrder) {
  PeerPatterns table;
  for (int id : {INT_MAX, 70000, 0, 65536, 3})
    ASSERT_EQ(table.Add(id, Compiled("x"), 10, 1000), PeerPatterns::kStored);
  EXPECT_EQ(Ids(*table.Snapshot()), (std::vector<int>{0, 3, 65536, 70000, INT_MAX}));
  EXPECT_FALSE(table.Remove(4));
  EXPECT_TRUE(table.Remove(65536));
  EXPECT_EQ(Ids(*table.Snapshot()), (std::vector<int>{0, 3, 70000, INT_MAX}));
}

// A publish keeps its snapshot whatever the reader thread does meanwhile,
// and the patterns in it stay alive until it lets go.
TEST(PeerPatternsTable, SnapshotOutlivesChangesAndClear) {
  PeerPatterns table;
  table.Add(1, Compiled("^x (.*)"), 10, 1000);
  auto held = table.Snapshot();
  EXPECT_EQ(held, table.Snapshot());  // unchanged: the same snapshot again
  table.Add(2, Compiled("y"), 10, 1000);
  table.Clear();
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.Bytes(), 0u);
  EXPECT_TRUE(table.Snapshot()->empty());
  ASSERT_EQ(Ids(*held), std::vector<int>{1});
  RegexpMatch match;
  long budget = Regexp::kWorkBudget;
  ASSERT_TRUE((*held)[0].second->regexp.Match("x kept", match, budget));
  EXPECT_EQ(match.GetGroup(1), "kept");
}

TEST(PeerPatternsPublish, MatchesInIncreasingNumberWithTheirGroups) {
  PeerPatterns table;
  table.Add(9, Compiled("^temp ([0-9]+)$"), 10, 1000);
  table.Add(2, Compiled("(t)(e)mp"), 10, 1000);
  table.Add(5, Compiled("nomatch"), 10, 1000);
  Recorder r;
  EXPECT_EQ(table.Publish("temp 42", r), 2);
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.events[0].id, 2);
  EXPECT_EQ(r.events[0].groups, (std::vector<std::string>{"t", "e"}));
  EXPECT_EQ(r.events[1].id, 9);
  EXPECT_EQ(r.events[1].groups, std::vector<std::string>{"42"});
}

// N hostile patterns share one budget: the first uses it up and is the
// only one tried, so they cost one pattern's worth. After three such
// publishes it is dropped, and the next hostile one takes its place.
TEST(PeerPatternsPublish, HostilePatternsShareOneBudgetAndAreDropped) {
  zarn_test::TraceCapture trace;
  PeerPatterns table;
  table.Add(0, Compiled("^a"), 1000, 1 << 20);  // before the hostile ones: served
  for (int id = 10; id < 60; ++id) table.Add(id, Compiled(kHostile), 1000, 1 << 20);
  table.Add(100, Compiled("a$"), 1000, 1 << 20);  // after them: not reached
  for (int publish = 1; publish <= PeerPatterns::kExhaustionsBeforeDrop; ++publish) {
    SCOPED_TRACE(publish);
    Recorder r;
    EXPECT_EQ(table.Publish(kFortyAs.c_str(), r), 1);
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0].kind, 'm');
    EXPECT_EQ(r.events[0].id, 0);
    EXPECT_EQ(r.events[1].kind, 'x');
    EXPECT_EQ(r.events[1].id, 10);
    EXPECT_EQ(r.events[1].exhaustions, publish);
    EXPECT_EQ(r.events[1].dropped, publish == PeerPatterns::kExhaustionsBeforeDrop);
  }
  EXPECT_EQ(table.Count(), 51);
  EXPECT_EQ(Ids(*table.Snapshot())[1], 11);
  Recorder next;
  table.Publish(kFortyAs.c_str(), next);
  ASSERT_EQ(next.events.size(), 2u);
  EXPECT_EQ(next.events[1].id, 11);
  EXPECT_EQ(next.events[1].exhaustions, 1);
  // One abandoned match per publish, not one per hostile pattern.
  EXPECT_EQ(trace.Count("match abandoned"), PeerPatterns::kExhaustionsBeforeDrop + 1);
}

// A message the hostile patterns cannot start on costs nothing, and the
// patterns after them are served.
TEST(PeerPatternsPublish, HostilePatternsRejectOtherMessagesAtOnce) {
  PeerPatterns table;
  for (int id = 0; id < 50; ++id) table.Add(id, Compiled(kHostile), 1000, 1 << 20);
  table.Add(50, Compiled("^zz(z)"), 1000, 1 << 20);
  Recorder r;
  EXPECT_EQ(table.Publish("zzz", r), 1);
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].id, 50);
}

// A pattern the peer replaced meanwhile is not dropped in its stead.
TEST(PeerPatternsPublish, DropLeavesAReplacedPattern) {
  PeerPatterns table;
  auto first = Compiled(kHostile);
  table.Add(4, first, 10, 1000);
  table.Add(4, Compiled("b"), 10, 1000);
  EXPECT_FALSE(table.Drop(4, first.get()));
  EXPECT_EQ(table.Count(), 1);
  EXPECT_TRUE(table.Drop(4, (*table.Snapshot())[0].second.get()));
  EXPECT_EQ(table.Count(), 0);
}

// Subjects of the longest message the bus sends, built from the bench's
// own: the bus-typical patterns stay below 1% of the budget, matching or
// not. The one exception measured is a subject that repeats the prefix of
// a pattern with two (.*) all along: each of its 273 starts scans to the
// end and back (about 7% of the budget), still far from it.
TEST(PeerPatternsPublish, BusTypicalPatternsStayFarBelowTheBudget) {
  struct Case {
    const char* pattern;
    std::string subject;
    bool matches;
    long percent = 1;  // of the budget, at most
  };
  auto fill = [](std::string head, char c) {
    head.resize(4095, c);
    return head;
  };
  auto repeat = [](const std::string& piece) {
    std::string s;
    while (s.size() + piece.size() <= 4095) s += piece;
    return s;
  };
  const std::string traffic =
      "traffic update A12 northbound between junctions 4 and 5 congestion moderate speed 42 ";
  const Case cases[] = {
      {"^bench (.*)", fill("bench ", 'x'), true},
      {"^ping (.*)", fill("ping ", 'p'), true},
      {"^pong (.*)", fill("ping ", 'p'), false},
      {"^traffic update (.*) (.*)", repeat(traffic), true},
      {"^traffic update (.*) (.*)", fill("traffic update ", 'x'), false},
      {"vantro appli=(.*) string=(.*)", "vantro appli=Notepad string=" + fill("", 'k').substr(28),
       true},
      {"vantro appli=(.*) string=(.*)", repeat("vantro appli=x "), false, 10},
      {"position report", repeat("fleet status: vehicle 1182 position repor "), false},
      {"^[0-9]+ alarm (.*)", repeat(traffic), false},
      {"^[0-9]+ alarm (.*)", fill("123456789", '7'), false},
      {"([a-z]+)=([0-9]+)", repeat("humidity pressure "), false},
      {"([a-z]+)=([0-9]+)", repeat("sensor a=b ") + "x=1", true},
      {"(.*) (.*) (.*)", repeat("word "), true},
  };
  long total = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    ASSERT_LE(c.subject.size(), 4095u);
    Regexp re(c.pattern, false);
    ASSERT_TRUE(re.IsCompiled());
    RegexpMatch match;
    long budget = Regexp::kWorkBudget;
    EXPECT_EQ(re.Match(c.subject.c_str(), match, budget), c.matches) << c.subject.substr(0, 40);
    EXPECT_FALSE(match.Abandoned());
    EXPECT_LT(match.Work(), Regexp::kWorkBudget / 100 * c.percent) << "work " << match.Work();
    if (c.percent == 1) total += match.Work();
  }
  // All of those together, as one peer's table on one message, too.
  EXPECT_LT(total, Regexp::kWorkBudget / 100) << "work " << total;
}

// Publishers match one table at once while its reader thread changes it;
// each sees a whole snapshot (the pattern never removed always matches).
TEST(PeerPatternsPublish, PublishersAndTheReaderRunAtOnce) {
  PeerPatterns table;
  table.Add(0, Compiled("^msg ([0-9]+)"), 1000, 1 << 20);
  std::atomic<bool> stop{false};
  std::atomic<int> misses{0};
  std::vector<std::thread> publishers;
  for (int t = 0; t < 4; ++t) {
    publishers.emplace_back([&] {
      while (!stop.load()) {
        Recorder r;
        table.Publish("msg 7 x", r);
        if (r.events.empty() || r.events[0].id != 0 || r.events[0].groups[0] != "7") ++misses;
        for (std::size_t i = 1; i < r.events.size(); ++i)
          if (r.events[i].id <= r.events[i - 1].id) ++misses;
      }
    });
  }
  for (int round = 0; round < 2000; ++round) {
    const int id = 1 + round % 50;
    if (round % 3 == 2)
      table.Remove(id);
    else
      table.Add(id, Compiled("x"), 1000, 1 << 20);
  }
  stop = true;
  for (auto& t : publishers) t.join();
  EXPECT_EQ(misses.load(), 0);
}

TEST(CaptureCheckTest, GroupsAndRequiredGroups) {
  struct Case {
    const char* pattern;
    int groups;
    int required;
  };
  const Case cases[] = {
      {"^temp ([0-9]+)$", 1, 1}, {"no groups", 0, 0}, {"(a)(b)?(c)", 3, 1}, {"(a)|(b)", 2, 0},
      {"((a)|b)(c)", 3, 1},      {"(x(a))*", 2, 0},   {"(x(a))+(b)", 3, 3}, {"\\(a\\)(b)", 1, 1},
      {"[(](a)[)|]", 1, 1},      {"[]()](a)", 1, 1},  {"(a|b)*", 1, 0},     {"(a|(b))", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    CaptureCheck check(c.pattern);
    EXPECT_EQ(check.Groups(), c.groups);
    EXPECT_EQ(check.RequiredGroups(), c.required);
  }
}

TEST(CaptureCheckTest, AcceptsWhatAMatchCanGiveOnly) {
  struct Case {
    const char* pattern;
    std::vector<const char*> args;
    bool accepted;
  };
  const Case cases[] = {
      {"^temp ([0-9]+)$", {"42"}, true},
      {"^temp ([0-9]+)$", {"; rm -rf /"}, false},
      {"^temp ([0-9]+)$", {"42x"}, false},  // the group must match it whole
      {"^temp ([0-9]+)$", {}, false},
      {"^temp ([0-9]+)$", {"4", "2"}, false},
      {"vantro appli=(.*) string=(.*)", {"Notepad", "-h -i /r"}, true},
      {"(a|bc)+d", {"bc"}, true},
      {"(a|bc)+d", {"abc"}, false},  // only the last repetition is captured
      {"(a)|(b)", {}, true},         // a match on b reports no group
      {"(a)|(b)", {"a"}, true},
      {"(a)|(b)", {"a", "b"}, true},  // as many as the pattern has
      {"(a)|(b)", {"b"}, false},
      {"x(\\<ab)", {"ab"}, true},  // the word start sees the capture's start
      {"(ab\\>) c", {"ab"}, true},
      {"([a-z]+)=([0-9]+)", {"humidity", "45"}, true},
      {"([a-z]+)=([0-9]+)",
       {"humidity",
        "4"
        "\x02"
        "5"},
       false},
      {"does not (compile", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    CaptureCheck check(c.pattern);
    EXPECT_EQ(check.Accepts(static_cast<int>(c.args.size()), c.args.data()), c.accepted)
        << c.args.size() << " arguments";
  }
}

// A genuine match's captures always pass: every bus-typical pattern on its
// own subjects.
TEST(CaptureCheckTest, GenuineCapturesPass) {
  struct Case {
    const char* pattern;
    const char* subject;
  };
  const Case cases[] = {
      {"^traffic update (.*) (.*)", "traffic update A12 north jam at 4"},
      {"([a-z]+)=([0-9]+)", "status: humidity=45 pressure=1013"},
      {"^(x|y|z)+$", "xyzzyx"},
      {"(a|b)*(c)?(d)", "ababd"},
      {"^([0-9]+) (\\<[a-z]+\\>)", "12 alarm raised"},
      {"((a)(b)?)+", "aab"},
      // Empty captures at word edges: the marks look outside the capture.
      {"(\\<)b", "b"},
      {"a(\\>) b", "a b"},
      {"x([\\<]+)(\\<y)", "x<<y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Regexp re(c.pattern, false);
    ASSERT_TRUE(re.Match(c.subject));
    std::vector<std::string> groups;
    for (int j = 1; j <= re.GetGroupCount(); ++j) groups.push_back(re.GetGroup(j));
    std::vector<const char*> argv;
    for (const auto& g : groups) argv.push_back(g.c_str());
    CaptureCheck check(c.pattern);
    EXPECT_TRUE(check.Accepts(static_cast<int>(argv.size()), argv.data()));
  }
}

}  // namespace

// A publish holding the table by count keeps it whatever the reader does.
// A change it holds up past the wait keeps that table aside; while it is
// held, a peer that keeps changing its patterns makes no other pile up and
// nothing more waits; once it is let go, the table goes and publishes hold
// the current one by count again.
TEST(PeerPatternsHold, AHeldTableOutlivesChangesAndNoOtherPilesUp) {
  PeerPatterns table;
  std::weak_ptr<const PeerPatterns::Pattern> first;
  {
    auto p = Compiled("^x (.*)");
    first = p;
    table.Add(1, std::move(p), 10, 1000);
  }
  table.Snapshot();
  unsigned count;
  const PeerPatterns::Table* held = table.EnterPublish(count);
  ASSERT_NE(held, nullptr);
  // This thread holds the count the change waits for: it waits in vain.
  EXPECT_TRUE(table.Remove(1));
  std::vector<std::weak_ptr<const PeerPatterns::Pattern>> made;
  for (int i = 0; i < 200; ++i) {
    auto p = Compiled(i % 2 != 0 ? "^y (.*)" : "^z (.*)");
    made.push_back(p);
    ASSERT_EQ(table.Add(2, std::move(p), 10, 1000), PeerPatterns::kStored);
    unsigned again;
    EXPECT_EQ(table.EnterPublish(again), nullptr);  // none is held by count meanwhile
    PublishMatches matches(i % 2 != 0 ? "y on" : "z on");
    Recorder r;
    EXPECT_EQ(table.Publish(table.Snapshot(), matches, r), 1);
    table.LeavePublish(again);
  }
  EXPECT_EQ(std::count_if(made.begin(), made.end(), [](const auto& w) { return !w.expired(); }), 1);
  ASSERT_FALSE(first.expired());
  ASSERT_EQ(Ids(*held), std::vector<int>{1});
  {
    PublishMatches matches("x kept");
    Recorder r;
    EXPECT_EQ(table.Publish(*held, matches, r), 1);
    EXPECT_EQ(r.events, (std::vector<zarn_test::RecordedEvent>{{'m', 1, {"kept"}, 0, false}}));
  }
  EXPECT_TRUE(table.LeavePublish(count));
  EXPECT_EQ(table.PublishesUnderWay(), 0);
  table.Snapshot();
  EXPECT_TRUE(first.expired());
  held = table.EnterPublish(count);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(Ids(*held), std::vector<int>{2});
  table.LeavePublish(count);
}

// Publishing threads holding the table by count while the reader keeps
// replacing a pattern: each publish sees one whole table, every change
// waits only for the publishes under way (a lost wake-up would hold each
// one up for the whole wait), and in the end only the current pattern is
// alive.
TEST(PeerPatternsHold, PublishersAndAChangingPeer) {
  PeerPatterns table;
  table.Add(1, Compiled("^a ([0-9])"), 10, 1000);
  std::atomic<bool> stop{false};
  std::atomic<long> publishes{0}, wrong{0};
  std::vector<std::thread> publishers;
  for (int t = 0; t < 3; ++t) {
    publishers.emplace_back([&] {
      while (!stop.load()) {
        unsigned count;
        const PeerPatterns::Table* held = table.EnterPublish(count);
        std::shared_ptr<const PeerPatterns::Table> snapshot;
        if (held == nullptr) {
          snapshot = table.Snapshot();
          held = snapshot.get();
        }
        PublishMatches matches("a 7");
        Recorder r;
        table.Publish(*held, matches, r);
        table.LeavePublish(count);
        // Pattern 0 is "^a (.*)" or "^b (.*)" by turns; pattern 1 stays.
        const zarn_test::RecordedEvent one{'m', 1, {"7"}, 0, false};
        const bool whole =
            r.events == std::vector<zarn_test::RecordedEvent>{one} ||
            r.events == std::vector<zarn_test::RecordedEvent>{{'m', 0, {"7"}, 0, false}, one};
        if (!whole) wrong.fetch_add(1);
        publishes.fetch_add(1);
      }
    });
  }
  std::vector<std::weak_ptr<const PeerPatterns::Pattern>> made;
  for (int i = 0; i < 500; ++i) {
    auto p = Compiled(i % 2 != 0 ? "^b (.*)" : "^a (.*)");
    made.push_back(p);
    table.Add(0, std::move(p), 10, 1000);
  }
  stop.store(true);
  for (std::thread& t : publishers) t.join();
  EXPECT_GT(publishes.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(table.PublishesUnderWay(), 0);
  table.Snapshot();
  EXPECT_EQ(std::count_if(made.begin(), made.end(), [](const auto& w) { return !w.expired(); }), 1);
}
