// Regexp: one compiled pattern of the bus's own pattern syntax, and the
// results of its last match.
//
// The bus compiles every pattern a peer subscribes with into a Regexp and
// matches each message it publishes against it; the captured groups are what
// travels to the peer. Compilation happens once, in the constructor.
//
// Threads: one Regexp is used by one thread at a time (the match results
// live in the object). Different Regexp objects may be compiled and matched
// on different threads at once: the engine has no global state and takes no
// locks.
//
// Failures never throw. A pattern that does not compile still yields an
// object: IsCompiled() is false and GetError() tells why; matching it fails.
// Each error is also written as "regerror: <message>\n" through ZarnTrace.
#pragma once

#include <string>

namespace zarn_regexp {
class RegexpProgram;
}

class Regexp {
 public:
  // Regexp: compiles pattern (a NUL-terminated text; null gives the error
  // "NULL argument to regcomp"). With ignoreCase, every ASCII letter outside
  // a [...] set matches either case. The object owns its compiled program.
  Regexp(const char* pattern, bool ignoreCase);
  // ~Regexp: frees the program and the error text.
  ~Regexp();
  Regexp(const Regexp&) = delete;
  Regexp& operator=(const Regexp&) = delete;

  // IsCompiled: true when the constructor's compilation succeeded.
  bool IsCompiled() const;
  // GetError: a copy of the last error text (a failed compile, or a match
  // given no subject or a pattern that did not compile); empty when none.
  std::string GetError();

  // Match: true when the pattern matches somewhere in subject (the first
  // position at which an attempt succeeds wins; no longer or later match is
  // looked for). Records the groups and the group count. Clears the error
  // text first. Fails with an error text for a null subject or a pattern
  // that did not compile. A match that would recurse too deeply or take an
  // unreasonable amount of work is abandoned: false, with a trace line.
  // The recorded groups point into subject: they are meaningful only while
  // that text lives unchanged.
  bool Match(const char* subject);
  // GetGroupCount: the number of consecutive groups, from group 1 on, that
  // took part in the last match (a group that took no part hides all later
  // ones); 0 for a pattern without groups, -1 after a failed match.
  int GetGroupCount();
  // GetGroupLength: the length in bytes of group n of the last match (0 is
  // the whole match); 0 for a group that took no part. n outside 0..39
  // reads slot 39.
  int GetGroupLength(int n);
  // GetGroup: a copy of the text of group n of the last match (slot rule as
  // GetGroupLength); empty for a group that took no part.
  std::string GetGroup(int n);
  // GetGroupStart: zero-copy access for hot paths: a pointer into the
  // subject of the last Match where group n begins (slot rule as
  // GetGroupLength), to be read for GetGroupLength(n) bytes; null for a
  // group that took no part or before any match. Valid only while the
  // subject passed to Match lives unchanged.
  const char* GetGroupStart(int n);

 private:
  zarn_regexp::RegexpProgram* rc;  // owned
};
