// CaptureCheck: what the captures of one binding's pattern can be, to tell
// a Msg whose arguments no match of that pattern could have produced.
// Internal to the library, not exported.
//
// The protocol has the publisher match and the subscriber trust the
// captures it receives; a bus that does not trust its peers checks each
// incoming Msg against the binding's own pattern: the number of arguments
// must be one a match can report (at least the leading groups every match
// sets, at most the groups the pattern has), and each argument must be
// matched whole by its group's own sub-pattern, word-boundary marks left
// out (at a capture's edge they look at bytes outside it). Seen so, a
// sub-pattern is never stricter than inside its pattern, so a genuine
// capture always passes.
//
// Threads: built once, then only read; any number of threads may check at
// once.
#pragma once

#include <memory>
#include <string>
#include <vector>

class Regexp;

class CaptureCheck {
 public:
  // CaptureCheck: reads the groups of pattern (the bus's pattern syntax).
  // A pattern that does not compile accepts nothing.
  explicit CaptureCheck(const char* pattern);
  ~CaptureCheck();
  CaptureCheck(const CaptureCheck&) = delete;
  CaptureCheck& operator=(const CaptureCheck&) = delete;

  // Accepts: true when argv[0..argc) can be the captures of one match of
  // the pattern. Spends at most one match work budget in all; a check
  // that runs out of it refuses.
  bool Accepts(int argc, const char* const* argv) const;

  // Groups, RequiredGroups: the groups the pattern has, and how many of
  // them, from group 1 on, every match sets.
  int Groups() const { return static_cast<int>(m_groups.size()); }
  int RequiredGroups() const { return m_required; }

 private:
  // One group: its sub-pattern's top-level alternatives, each compiled
  // anchored at both ends; empty when one did not compile on its own (the
  // group is then not checked).
  struct Group {
    std::vector<std::unique_ptr<Regexp>> alternatives;
  };
  bool m_compiled = false;
  int m_required = 0;
  std::vector<Group> m_groups;
};
