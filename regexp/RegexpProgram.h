// Internal to the pattern engine (use Regexp.h): a compiled pattern, the
// data computed to speed its matching, and the results of its last match.
// Owned by one Regexp; used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "regexp/RegexpMatcher.h"
#include "regexp/RegexpOpcodes.h"
#include "regexp/RegexpSets.h"

namespace zarn_regexp {

class RegexpProgram {
 public:
  // RegexpProgram: compiles pattern (with ignoreCase, foldCase of it);
  // Compiled() tells the result, ErrorText() why it failed.
  RegexpProgram(const char* pattern, bool ignoreCase);
  ~RegexpProgram();
  RegexpProgram(const RegexpProgram&) = delete;
  RegexpProgram& operator=(const RegexpProgram&) = delete;

  // regexec: true when the program matches somewhere in subject; records
  // slot 0 and the groups in the group tables. Errors (null subject, no
  // program) go to the error text; a match abandoned at the depth or work
  // bound is traced and fails.
  bool regexec(const char* subject);

  // foldCase: writes the case-insensitive rewrite of pattern into out,
  // which must hold 4 * strlen(pattern) + 1 bytes.
  static void foldCase(const char* pattern, char* out);

  bool Compiled() const { return m_compiled; }
  std::string& ErrorText() { return m_error; }
  int GroupCount() const { return m_groupCount; }
  void SetGroupCount(int count) { m_groupCount = count; }
  const char* GroupStart(int slot) const { return m_groupStart[slot]; }
  const char* GroupEnd(int slot) const { return m_groupEnd[slot]; }

  // Inspection of the compiled form, for diagnostics and tests.
  int ProgramSize() const { return m_size; }
  const unsigned char* Program() const { return m_program.get(); }
  // MutableProgram: the program bytes, writable so that tests can damage a
  // program and see the matcher's corruption checks; null when none.
  unsigned char* MutableProgram() { return m_program.get(); }
  char FirstChar() const { return m_firstChar; }
  bool Anchored() const { return m_anchored; }
  const char* MustContain() const { return m_mustContain; }
  // LastDepth, LastWork: the deepest recursion and the work the last
  // regexec spent (0 when it made no attempt), to watch the bounds.
  int LastDepth() const { return m_lastDepth; }
  long LastWork() const { return m_lastWork; }

 private:
  bool regcomp(const char* text);

  std::string m_error;
  int m_size = 0;
  const char* m_groupStart[GROUP_SLOTS] = {};
  const char* m_groupEnd[GROUP_SLOTS] = {};
  char m_firstChar = 0;
  bool m_anchored = false;
  const char* m_mustContain = nullptr;  // points into m_program
  std::unique_ptr<unsigned char[]> m_program;
  bool m_compiled = false;
  int m_groups = 0;   // groups the pattern has
  RegexpSets m_sets;  // membership tables of the program's sets
  int m_groupCount = 0;
  int m_lastDepth = 0;
  long m_lastWork = 0;
  // The matcher's undo trail, kept between matches so that they allocate
  // nothing once it has grown.
  std::vector<RegexpTrailEntry> m_trail;
};

}  // namespace zarn_regexp
