// Regexp: one compiled pattern of the bus's own pattern syntax, and the
// results of its last match through the one-argument Match.
//
// The bus compiles every pattern a peer subscribes with into a Regexp and
// matches each message it publishes against it; the captured groups are what
// travels to the peer. Compilation happens once, in the constructor.
//
// Threads: the compiled pattern is never changed after the constructor.
// Match(subject, result, budget) touches no state of the object, so any
// number of threads may match one Regexp at once that way, each with its
// own RegexpMatch. Match(subject) and the Get... queries keep the results in
// the object: one thread at a time uses them. Different Regexp objects are
// independent: the engine has no global state and takes no locks.
//
// Failures never throw. A pattern that does not compile still yields an
// object: IsCompiled() is false and GetError() tells why; matching it fails.
// Each error is also written as "regerror: <message>\n" through ZarnTrace.
#pragma once

#include <string>

#include "regexp/RegexpMatch.h"

namespace zarn_regexp {
class RegexpProgram;
}

class Regexp {
 public:
  // kWorkBudget: the most work units one match may spend (node visits,
  // repetition attempts, literal bytes compared). Ordinary bus patterns on
  // the longest messages spend well under 1% of it.
  static constexpr long kWorkBudget = 10000000;
  // kMaxProgramSize: the largest compiled program accepted, in bytes; a
  // larger one is refused with "regexp too big". A program takes about a
  // byte per literal character and three per operator or group, but a set
  // one per member: [a-z] is 30 bytes. Ordinary bus patterns compile to a
  // few hundred bytes; a 4000-byte literal still fits.
  static constexpr int kMaxProgramSize = 8192;
  // kMaxCompileWork: the most work a compile may spend (bytes written,
  // nodes walked to link them, bytes moved to insert a node, per 16); past
  // it the pattern is refused with "regexp too complex". The work grows in
  // proportion to the program: about a unit per program byte for ordinary
  // patterns, some 21,000 for 39 nested groups around 600 alternatives
  // (6 KB of program); the bound is a safety net far above both.
  static constexpr long kMaxCompileWork = 1000000;

  // Regexp: compiles pattern (a NUL-terminated text; null gives the error
  // "NULL argument to regcomp"). With ignoreCase, every ASCII letter outside
  // a [...] set matches either case. The object owns its compiled program.
  // A pattern over kMaxProgramSize or kMaxCompileWork is refused: the cost
  // and memory of one compile are bounded whatever the text.
  Regexp(const char* pattern, bool ignoreCase);
  // ~Regexp: frees the program and the error text.
  ~Regexp();
  Regexp(const Regexp&) = delete;
  Regexp& operator=(const Regexp&) = delete;

  // IsCompiled: true when the constructor's compilation succeeded.
  bool IsCompiled() const;
  // GetError: a copy of the last error text (a failed compile, or a match
  // given no subject or a pattern that did not compile); empty when none.
  std::string GetError() const;

  // LiteralKind: what the compiler knows of a literal text every match of
  // the pattern holds.
  enum LiteralKind {
    kNoLiteral,        // nothing known: any subject may match
    kPrefixLiteral,    // every match begins at the subject start with it
    kRequiredLiteral,  // every match holds it somewhere
  };
  // RequiredLiteral: the literal every match must hold, as the compiler
  // found it: the literal that follows a leading ^ (kPrefixLiteral), else
  // the longest literal of the pattern's one top-level sequence
  // (kRequiredLiteral), copied into *literal; kNoLiteral, with *literal
  // emptied, for a pattern of several top-level alternatives, one without
  // a literal of its own or one that did not compile. A subject without
  // that literal cannot match, so a caller holding many patterns can rule
  // most of them out for a subject at once, without matching them.
  LiteralKind RequiredLiteral(std::string* literal) const;

  // Match (shared form): true when the pattern matches somewhere in
  // subject (the first position at which an attempt succeeds wins; no
  // longer or later match is looked for). The groups, the group count, the
  // work spent and whether a bound stopped the match go to result, which
  // the caller owns and may reuse; nothing of this object changes.
  // budget: the work units this call may spend, at most kWorkBudget (more
  // counts as kWorkBudget); the call subtracts what it spent, so one budget
  // can be shared by several calls (it may end a little below 0). When it
  // runs out the match is abandoned: false, result.Abandoned() true, and
  // the trace line "regexec: match abandoned, too much work"; a call given
  // a budget of 0 or less makes no attempt and returns the same, without a
  // trace line. A null subject or a pattern that did not compile: false,
  // with result.Error() set and a "regerror: %s\n" trace line. The slots
  // point into subject.
  bool Match(const char* subject, RegexpMatch& result, long& budget) const;

  // Match: the shared form with a budget of its own (kWorkBudget) and the
  // object's own results, read by the queries below. Clears the error text
  // first; a null subject or a pattern that did not compile leaves its
  // error text. The recorded groups point into subject: they are
  // meaningful only while that text lives unchanged.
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
