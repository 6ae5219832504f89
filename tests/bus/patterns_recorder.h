// RecordedEvent and Recorder: what a publish over a pattern table reports
// (matches with their groups, budget exhaustions), in order, for tests to
// compare with what they expect.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "bus/PeerPatterns.h"

namespace zarn_test {

struct RecordedEvent {
  char kind;  // 'm' match, 'x' exhausted
  int id;
  std::vector<std::string> groups;
  int exhaustions;
  bool dropped;
  bool operator==(const RecordedEvent& o) const {
    return kind == o.kind && id == o.id && groups == o.groups && exhaustions == o.exhaustions &&
           dropped == o.dropped;
  }
};

inline std::ostream& operator<<(std::ostream& out, const RecordedEvent& e) {
  out << e.kind << e.id << "(";
  for (const auto& g : e.groups) out << "'" << g << "'";
  return out << ")" << e.exhaustions << (e.dropped ? "dropped" : "");
}

struct Recorder : PeerPatterns::Sink {
  void OnMatch(int id, const PatternCaptures& match) override {
    RecordedEvent e{'m', id, {}, 0, false};
    for (int j = 1; j <= match.GetGroupCount(); ++j) e.groups.push_back(match.GetGroup(j));
    events.push_back(e);
  }
  void OnExhausted(int id, int exhaustions, bool dropped) override {
    events.push_back({'x', id, {}, exhaustions, dropped});
  }
  std::vector<RecordedEvent> events;
};

}  // namespace zarn_test
