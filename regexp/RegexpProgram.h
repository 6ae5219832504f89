// Internal to the pattern engine (use Regexp.h): a compiled pattern, the
// data computed to speed its matching, and the results of its owner's last
// one-argument match. Owned by one Regexp. The compiled program is never
// changed after the constructor, so the const regexec may run on any
// number of threads at once; the rest is used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "regexp/Regexp.h"
#include "regexp/RegexpMatch.h"
#include "regexp/RegexpMatcher.h"
#include "regexp/RegexpOpcodes.h"
#include "regexp/RegexpSets.h"

namespace zarn_regexp {

class RegexpProgram {
 public:
  // RegexpProgram: compiles pattern (with ignoreCase, foldCase of it);
  // Compiled() tells the result, ErrorText() why it failed. A program over
  // maxProgramSize bytes (at most PROGRAM_SIZE_LIMIT - 1, which links need)
  // or a compile over maxCompileWork is refused.
  RegexpProgram(const char* pattern, bool ignoreCase, int maxProgramSize = Regexp::kMaxProgramSize,
                long maxCompileWork = Regexp::kMaxCompileWork);
  ~RegexpProgram();
  RegexpProgram(const RegexpProgram&) = delete;
  RegexpProgram& operator=(const RegexpProgram&) = delete;

  // regexec (shared form): true when the program matches somewhere in
  // subject; records slot 0, the groups, the group count and the work in
  // result, and subtracts the work from budget (see Regexp::Match). Errors
  // (null subject, no program) go to result.Error(); a match abandoned at a
  // bound is traced and fails. Touches nothing of this object.
  bool regexec(const char* subject, RegexpMatch& result, long& budget) const;
  // regexec: the shared form with a budget of kWorkBudget and Last() as
  // result; its errors also go to the error text.
  bool regexec(const char* subject);
  // regexecWalk: the shared form always by the backtracking walk, never by
  // the shortcut (the reference the shortcut is checked against); with
  // eachTry, a walk that tries every run a repetition gives back, even
  // those it can tell fail (the reference of that skip).
  bool regexecWalk(const char* subject, RegexpMatch& result, long& budget,
                   bool eachTry = false) const;
  // HasShortcut: whether matches of this program go by the shortcut.
  bool HasShortcut() const { return m_shortcut.kind != Shortcut::kNone; }
  // HasRefusal: whether subjects whose first byte cannot begin a match of
  // this anchored program are refused without the walk (see Refusal).
  bool HasRefusal() const { return m_refusal.node != nullptr; }

  // foldCase: writes the case-insensitive rewrite of pattern into out,
  // which must hold 4 * strlen(pattern) + 1 bytes.
  static void foldCase(const char* pattern, char* out);

  bool Compiled() const { return m_compiled; }
  std::string& ErrorText() { return m_error; }
  const std::string& ErrorText() const { return m_error; }
  // Last: the results of the last regexec(subject).
  const RegexpMatch& Last() const { return m_last; }
  int GroupCount() const { return m_last.GetGroupCount(); }
  const char* GroupStart(int slot) const { return m_last.GetGroupStart(slot); }
  const char* GroupEnd(int slot) const { return GroupStart(slot) + m_last.GetGroupLength(slot); }

  // Inspection of the compiled form, for diagnostics and tests.
  int ProgramSize() const { return m_size; }
  // CompileWork: the work the writing pass spent (0 when it did not run).
  long CompileWork() const { return m_compileWork; }
  const unsigned char* Program() const { return m_program.get(); }
  // MutableProgram: the program bytes, writable so that tests can damage a
  // program and see the matcher's corruption checks; null when none.
  unsigned char* MutableProgram() { return m_program.get(); }
  char FirstChar() const { return m_firstChar; }
  bool Anchored() const { return m_anchored; }
  const char* MustContain() const { return m_mustContain; }
  // Literal, LiteralAnchored: the literal every match holds (empty when
  // none is known) and whether it is where every match begins, at the
  // subject start (see Regexp::RequiredLiteral).
  const std::string& Literal() const { return m_literal; }
  bool LiteralAnchored() const { return m_literalAnchored; }
  // StartSet: the bytes a match can begin with, when known.
  const RegexpStartSet& StartSet() const { return m_startSet; }
  // LastDepth, LastWork: the most choices held open and the work the last
  // regexec(subject) spent (0 when it made no attempt), to watch the bounds.
  long LastDepth() const { return m_last.Deepest(); }
  long LastWork() const { return m_last.Work(); }

 private:
  // Shortcut: a program that is a literal, optionally after ^, then
  // optionally a gap, a group (.*) or (.+) before a second literal, then
  // optionally a tail, one group repeating one character node; such as
  // ^sensor/7 (.*), key=([^ ]*), ^traffic update (.*) (.*) or
  // vantro appli=(.*) string=(.*), the commonest bus patterns. Its match
  // needs at most one choice to come back to, the gap's shorter runs, so it
  // is found by a direct scan, which also counts exactly the work and depth
  // the walk would have spent; a match whose work would pass its budget
  // goes by the walk.
  //
  // kRuns: a group of a + of a set of a few byte ranges, which a literal
  // follows whose first byte the set refuses, then optionally the same
  // tail; such as ([a-z]+)=([0-9]+) or ([^ =]+)=(.*). Its search passes the
  // runs of the set as the walk's does (see RegexpMatcher::passRuns), and
  // the attempts at every byte of a run that ends on the literal reach the
  // same end and go on the same way, so their work is counted at once.
  struct Shortcut {
    enum Kind { kNone, kLiterals, kRuns } kind = kNone;
    bool anchored = false;
    const char* literal = nullptr;  // points into m_program
    std::size_t length = 0;
    const unsigned char* gap = nullptr;  // the gap's REPEAT node, or null
    const char* second = nullptr;        // the literal after the gap
    std::size_t secondLength = 0;
    const unsigned char* tail = nullptr;  // the tail's REPEAT node, or null
    // The program as compiled: a program changed since (tests damage
    // programs to see the walk's checks) goes by the walk.
    std::string program;
  };

  // Refusal: an anchored program whose walk, after marks alone, reaches a
  // node that must take the subject's first byte (a literal, a set, any
  // character, or a + of one of them): a subject whose first byte that
  // node refuses fails there, having cost the walk units, one per node.
  struct Refusal {
    const unsigned char* node = nullptr;  // the node that takes the byte
    long units = 0;
    std::string program;  // the program up to that node's operand, as compiled
  };
  void findRefusal(const unsigned char* top);
  bool refuses(const char* subject) const;

  bool regcomp(const char* text, int maxProgramSize, long maxCompileWork);
  void findLiteral(const unsigned char* first);
  void findShortcut(const unsigned char* top);
  void findRunShortcut(const unsigned char* top);
  // shortcut: 1 when the shortcut decided (matched or not, result filled),
  // 0 when its work would pass granted and the walk must decide.
  int shortcut(const char* subject, RegexpMatch& result, long granted) const;
  int runShortcut(const char* subject, RegexpMatch& result, long granted) const;
  // shortcutTail: the tail from from (or FINISH alone when there is none),
  // its work and depth counted, group n set; false when its run is short.
  bool shortcutTail(const char* from, bool open, long& work, long& deepest, RegexpMatch& result,
                    int group, const char** end) const;
  bool finish(bool matched, RegexpMatch& result, long& budget) const;

  std::string m_error;
  int m_size = 0;
  long m_compileWork = 0;
  char m_firstChar = 0;
  bool m_anchored = false;
  const char* m_mustContain = nullptr;  // points into m_program
  std::string m_literal;
  bool m_literalAnchored = false;
  std::unique_ptr<unsigned char[]> m_program;
  bool m_compiled = false;
  int m_groups = 0;   // groups the pattern has
  RegexpSets m_sets;  // membership tables of the program's sets
  RegexpStartSet m_startSet;
  Shortcut m_shortcut;
  Refusal m_refusal;
  // The lead of an unanchored program without a first byte, worked out
  // once rather than at every match, and the program it was worked out on
  // (empty when none was): a program changed since works it out again.
  // Kept for small programs only, whose comparison costs little.
  static constexpr int kLeadProgramLimit = 256;
  RegexpLead m_lead;
  std::string m_leadProgram;
  // The results of regexec(subject), with the scratch kept between
  // matches so that they allocate nothing once it has grown.
  RegexpMatch m_last;
};

}  // namespace zarn_regexp
