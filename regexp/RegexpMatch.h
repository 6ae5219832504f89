// RegexpMatch: the results of one match of a Regexp, owned by the caller:
// the group slots, the group count, whether a bound stopped the match, the
// work it spent, and the scratch memory of the backtracking.
//
// A caller that matches often keeps one RegexpMatch per thread (or per
// stream of matches) and passes it to every Regexp::Match: the scratch
// memory then grows to what the matches need and is reused, so that a
// steady stream of matches allocates nothing.
//
// Threads: one RegexpMatch is used by one thread at a time. The slots point
// into the subject of the last match: they are meaningful only while that
// text lives unchanged.
#pragma once

#include <string>
#include <vector>

namespace zarn_regexp {
class RegexpMatcher;
class RegexpProgram;
struct RegexpTrailEntry;
struct RegexpChoice;
constexpr int kMatchSlots = 40;
}  // namespace zarn_regexp

class RegexpMatch {
 public:
  // RegexpMatch: no match yet (count 0, every slot unset), no scratch.
  RegexpMatch();
  ~RegexpMatch();
  RegexpMatch(const RegexpMatch&) = delete;
  RegexpMatch& operator=(const RegexpMatch&) = delete;

  // GetGroupCount: the number of consecutive groups, from group 1 on, that
  // took part in the match (a group that took no part hides all later
  // ones); 0 for a pattern without groups, -1 after a failed match.
  int GetGroupCount() const { return m_groupCount; }
  // GetGroupLength: the length in bytes of group n (0 is the whole match);
  // 0 for a group that took no part. n outside 0..39 reads slot 39.
  int GetGroupLength(int n) const;
  // GetGroupStart: where group n begins in the subject (slot rule as
  // GetGroupLength), to be read for GetGroupLength(n) bytes; null for a
  // group that took no part, after a failed match or before any match.
  const char* GetGroupStart(int n) const { return m_groupStart[Slot(n)]; }
  // GetGroup: a copy of the text of group n; empty for a group that took
  // no part.
  std::string GetGroup(int n) const;
  // Abandoned: the match stopped at a bound (its work budget ran out, or
  // its backtracking memory bound was reached) before it could decide;
  // it counts as a failed match.
  bool Abandoned() const { return m_abandoned; }
  // Work: the work units the match spent (node visits, repetition
  // attempts, literal bytes compared). 0 when no attempt was made.
  long Work() const { return m_work; }
  // Deepest: the most backtracking choices the match held open at once.
  long Deepest() const { return m_deepest; }
  // Error: the error of the match (a null subject, or a pattern that did
  // not compile), or empty.
  const char* Error() const { return m_error; }

 private:
  friend class zarn_regexp::RegexpMatcher;
  friend class zarn_regexp::RegexpProgram;

  static int Slot(int n) {
    return (n < 0 || n >= zarn_regexp::kMatchSlots) ? zarn_regexp::kMatchSlots - 1 : n;
  }
  // Reset: clears the results of the previous match (the slots up to
  // groups and the flags), keeping the scratch.
  void Reset(int groups);

  const char* m_groupStart[zarn_regexp::kMatchSlots] = {};
  const char* m_groupEnd[zarn_regexp::kMatchSlots] = {};
  int m_groupCount = 0;
  int m_setSlots = 0;  // slots at or above it are unset
  bool m_abandoned = false;
  long m_work = 0;
  long m_deepest = 0;
  const char* m_error = "";  // a constant message
  // Scratch of the backtracking, kept between matches.
  std::vector<zarn_regexp::RegexpTrailEntry> m_trail;
  std::vector<zarn_regexp::RegexpChoice> m_choices;
};
