#include "regexp/RegexpProgram.h"

#include <cstring>

#include "platform/trace.h"
#include "regexp/RegexpEmitter.h"
#include "regexp/RegexpError.h"
#include "regexp/RegexpMatcher.h"
#include "regexp/RegexpSizer.h"

namespace zarn_regexp {

RegexpProgram::RegexpProgram(const char* pattern, bool ignoreCase, int maxProgramSize,
                             long maxCompileWork) {
  if (maxProgramSize > PROGRAM_SIZE_LIMIT - 1) maxProgramSize = PROGRAM_SIZE_LIMIT - 1;
  if (ignoreCase && pattern != nullptr) {
    std::unique_ptr<char[]> folded(new char[4 * std::strlen(pattern) + 1]);
    foldCase(pattern, folded.get());
    m_compiled = regcomp(folded.get(), maxProgramSize, maxCompileWork);
  } else {
    m_compiled = regcomp(pattern, maxProgramSize, maxCompileWork);
  }
}

RegexpProgram::~RegexpProgram() = default;

void RegexpProgram::foldCase(const char* pattern, char* out) {
  bool inSet = false;
  for (const char* p = pattern; *p != '\0'; ++p) {
    char c = *p;
    if (c == '[') {
      inSet = true;
    } else if (c == ']') {
      inSet = false;
    } else if (!inSet && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      char lower = static_cast<char>(c | 0x20);
      *out++ = '[';
      *out++ = static_cast<char>(lower - 'a' + 'A');
      *out++ = lower;
      *out++ = ']';
      continue;
    }
    *out++ = c;
  }
  *out = '\0';
}

bool RegexpProgram::regcomp(const char* text, int maxProgramSize, long maxCompileWork) {
  if (text == nullptr) {
    regerror(10, m_error);
    return false;
  }

  int flags = 0;
  {
    RegexpSizer sizer(text);
    if (sizer.parseAlternatives(false, &flags) == nullptr) {
      m_error = sizer.Error();
      return false;
    }
    if (sizer.Size() > maxProgramSize) {
      regerror(11, m_error);
      return false;
    }
    m_size = static_cast<int>(sizer.Size());
  }
  m_program.reset(new unsigned char[m_size]);

  {
    RegexpEmitter emitter(text, m_program.get(), m_size, maxCompileWork);
    const bool written = emitter.parseAlternatives(false, &flags) != nullptr;
    m_compileWork = emitter.Work();
    if (!written) {
      // Only the work bound fails here after a clean first pass; leave no
      // half-made program.
      m_error = emitter.Error();
      m_program.reset();
      m_size = 0;
      return false;
    }
    ZARN_ASSERT_TEXT(emitter.Written() == m_size, "regexp sizing mismatch");
    m_groups = emitter.Groups();
  }
  m_sets.Build(m_program.get(), m_size);
  m_startSet = m_sets.StartSetOf(m_program.get() + 1);

  const unsigned char* top = m_program.get() + 1;
  const unsigned char* after = NextNode(top);
  if (after != nullptr && after[0] == FINISH) {
    const unsigned char* first = NodeOperand(top);
    if (first[0] == LITERAL)
      m_firstChar = static_cast<char>(first[NODE_HEAD]);
    else if (first[0] == AT_START)
      m_anchored = true;
    findLiteral(first);
    if (flags & REPEAT_START) {
      size_t longest = 0;
      for (const unsigned char* node = first; node != nullptr; node = NextNode(node)) {
        if (node[0] != LITERAL) continue;
        const char* literal = reinterpret_cast<const char*>(NodeOperand(node));
        size_t length = std::strlen(literal);
        if (length >= longest) {
          longest = length;
          m_mustContain = literal;
        }
      }
    }
  }
  return true;
}

// The nodes along the chain of the one top-level sequence are each passed
// by every match, in order (choices and repetitions keep what they may skip
// in operands, off the chain): each literal among them is in every match,
// and one right after a leading ^ begins it.
void RegexpProgram::findLiteral(const unsigned char* first) {
  if (first[0] == AT_START) {
    const unsigned char* next = NextNode(first);
    if (next != nullptr && next[0] == LITERAL) {
      m_literal = reinterpret_cast<const char*>(NodeOperand(next));
      m_literalAnchored = !m_literal.empty();
      if (m_literalAnchored) return;
    }
  }
  for (const unsigned char* node = first; node != nullptr; node = NextNode(node)) {
    if (node[0] != LITERAL) continue;
    const char* literal = reinterpret_cast<const char*>(NodeOperand(node));
    if (std::strlen(literal) > m_literal.size()) m_literal = literal;
  }
}

bool RegexpProgram::regexec(const char* subject, RegexpMatch& result, long& budget) const {
  // Results of an earlier match must not outlive it: its subject may be gone.
  result.Reset(m_groups);
  if (subject == nullptr) {
    result.m_error = regerror(1);
    return false;
  }
  if (m_program == nullptr || m_program[0] != PROGRAM_MAGIC) {
    result.m_error = regerror(2);
    return false;
  }
  if (budget <= 0) {
    // The call that spent the budget traced it.
    result.m_abandoned = true;
    return false;
  }
  if (m_mustContain != nullptr && std::strstr(subject, m_mustContain) == nullptr) return false;

  RegexpMatcher matcher(m_program.get(), m_groups, m_sets, subject, result,
                        budget < Regexp::kWorkBudget ? budget : Regexp::kWorkBudget);
  const bool matched = matcher.search(m_anchored, m_firstChar, m_startSet);
  result.m_abandoned = matcher.Abandoned();
  result.m_work = matcher.Work();
  result.m_deepest = matcher.Deepest();
  RegexpMatcher::TrimScratch(result);
  budget -= result.m_work;
  if (!matched) return false;
  int set = 0;
  while (set < GROUP_SLOTS && result.m_groupStart[set] != nullptr) ++set;
  result.m_groupCount = set - 1;
  return true;
}

bool RegexpProgram::regexec(const char* subject) {
  long budget = Regexp::kWorkBudget;
  const bool matched = regexec(subject, m_last, budget);
  if (*m_last.Error() != '\0') m_error = m_last.Error();
  return matched;
}

}  // namespace zarn_regexp
