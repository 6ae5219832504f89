#include "regexp/RegexpParser.h"

#include "regexp/RegexpError.h"
#include "regexp/RegexpOpcodes.h"

namespace zarn_regexp {

namespace {

bool IsOperator(char c) { return c == '*' || c == '+' || c == '?'; }

// Characters after which a literal run ends with the current character.
bool EndsRun(char c) {
  switch (c) {
    case '\0':
    case '\n':
    case '$':
    case '(':
    case ')':
    case '.':
    case '[':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

RegexpParser::RegexpParser(const char* text) : m_parse(text) {}

RegexpParser::~RegexpParser() = default;

unsigned char* RegexpParser::fail(int code) {
  regerror(code, m_error);
  return nullptr;
}

unsigned char* RegexpParser::parseAlternatives(bool group, int* flags) {
  *flags = NON_EMPTY;
  unsigned char* result = nullptr;
  int n = 0;
  if (group) {
    if (m_nextGroup >= GROUP_SLOTS) return fail(12);
    n = m_nextGroup++;
    result = emitNode(GroupOpenCode(n));
  }

  int altFlags = 0;
  unsigned char* alt = parseSequence(&altFlags);
  if (alt == nullptr) return nullptr;
  if (group)
    appendTail(result, alt);
  else
    result = alt;
  if (!(altFlags & NON_EMPTY)) *flags &= ~NON_EMPTY;
  *flags |= altFlags & REPEAT_START;

  // The chain from result ends at the latest alternative, whose own link is
  // still 0: linking from it gives the same program as walking the chain
  // from result, without a walk that grows with every alternative.
  unsigned char* last = alt;
  while (*m_parse == '|') {
    ++m_parse;
    alt = parseSequence(&altFlags);
    if (alt == nullptr) return nullptr;
    appendTail(last, alt);
    last = alt;
    if (!(altFlags & NON_EMPTY)) *flags &= ~NON_EMPTY;
    *flags |= altFlags & REPEAT_START;
    if (overWork()) return fail(23);
  }

  unsigned char* closer = emitNode(group ? GroupCloseCode(n) : static_cast<unsigned char>(FINISH));
  appendTail(last, closer);
  // The end of every alternative's own chain leads to the closer.
  for (unsigned char* node = result; node != nullptr; node = NextNode(node))
    appendOperandTail(node, closer);

  if (group) {
    if (*m_parse++ != ')') return fail(13);
  } else if (*m_parse != '\0') {
    return fail(*m_parse == ')' ? 14 : 15);
  }
  return result;
}

unsigned char* RegexpParser::parseSequence(int* flags) {
  *flags = 0;
  unsigned char* result = emitNode(ALTERNATIVE);
  unsigned char* previous = nullptr;
  while (*m_parse != '\0' && *m_parse != '|' && *m_parse != ')') {
    int pieceFlags = 0;
    unsigned char* piece = parsePiece(&pieceFlags);
    if (piece == nullptr) return nullptr;
    if (overWork()) return fail(23);
    *flags |= pieceFlags & NON_EMPTY;
    if (previous == nullptr)
      *flags |= pieceFlags & REPEAT_START;
    else
      appendTail(previous, piece);
    previous = piece;
  }
  if (previous == nullptr) emitNode(EMPTY);
  return result;
}

unsigned char* RegexpParser::parsePiece(int* flags) {
  int atomFlags = 0;
  unsigned char* x = parseAtom(&atomFlags);
  if (x == nullptr) return nullptr;
  char op = *m_parse;
  if (!IsOperator(op)) {
    *flags = atomFlags;
    return x;
  }
  if (!(atomFlags & NON_EMPTY) && op != '?') return fail(16);
  *flags = op == '*' ? REPEAT_START : op == '+' ? (NON_EMPTY | REPEAT_START) : 0;

  if (op == '*' && (atomFlags & ONE_CHAR)) {
    insertNode(REPEAT_ANY, x);
  } else if (op == '*') {
    // x, then a loop back to the choice; or nothing.
    insertNode(ALTERNATIVE, x);
    appendOperandTail(x, emitNode(LOOP_BACK));
    appendOperandTail(x, x);
    appendTail(x, emitNode(ALTERNATIVE));
    appendTail(x, emitNode(EMPTY));
  } else if (op == '+' && (atomFlags & ONE_CHAR)) {
    insertNode(REPEAT_SOME, x);
  } else if (op == '+') {
    // x, then a choice of a loop back to x, or nothing.
    unsigned char* b = emitNode(ALTERNATIVE);
    appendTail(x, b);
    appendTail(emitNode(LOOP_BACK), x);
    appendTail(b, emitNode(ALTERNATIVE));
    appendTail(x, emitNode(EMPTY));
  } else {
    // x, or nothing.
    insertNode(ALTERNATIVE, x);
    appendTail(x, emitNode(ALTERNATIVE));
    unsigned char* e = emitNode(EMPTY);
    appendTail(x, e);
    appendOperandTail(x, e);
  }

  ++m_parse;
  if (IsOperator(*m_parse)) return fail(17);
  if (overWork()) return fail(23);
  return x;
}

unsigned char* RegexpParser::parseAtom(int* flags) {
  *flags = 0;
  const char* at = m_parse;
  char c = *m_parse;
  if (c == '\0' || c == '|' || c == ')') return fail(20);
  ++m_parse;
  switch (c) {
    case '^':
      return emitNode(AT_START);
    case '$':
      return emitNode(AT_END);
    case '.':
      *flags = NON_EMPTY | ONE_CHAR;
      return emitNode(ANY_CHAR);
    case '[':
      return parseSet(flags);
    case '(': {
      int groupFlags = 0;
      unsigned char* node = parseAlternatives(true, &groupFlags);
      if (node == nullptr) return nullptr;
      *flags = groupFlags & (NON_EMPTY | REPEAT_START);
      return node;
    }
    case '*':
    case '+':
    case '?':
      return fail(21);
    case '\\': {
      char e = *m_parse;
      if (e == '\0') return fail(22);
      ++m_parse;
      if (e == '<') return emitNode(WORD_START);
      if (e == '>') return emitNode(WORD_END);
      return parseLiteralRun(at + 1, flags);
    }
    default:
      return parseLiteralRun(at, flags);
  }
}

unsigned char* RegexpParser::parseSet(int* flags) {
  unsigned char* node;
  if (*m_parse == '^') {
    node = emitNode(NOT_IN_SET);
    ++m_parse;
  } else {
    node = emitNode(IN_SET);
  }
  if (*m_parse == ']' || *m_parse == '-') emitByte(static_cast<unsigned char>(*m_parse++));
  while (*m_parse != '\0' && *m_parse != ']') {
    if (*m_parse == '-' && m_parse[1] != ']' && m_parse[1] != '\0') {
      // A range from the character before the '-' (already a member) to the
      // one after it, compared as signed bytes.
      int start = static_cast<signed char>(m_parse[-1]);
      int end = static_cast<signed char>(m_parse[1]);
      if (start > end) return fail(18);
      for (int v = start + 1; v <= end; ++v) emitByte(static_cast<unsigned char>(v));
      m_parse += 2;
    } else {
      emitByte(static_cast<unsigned char>(*m_parse++));
    }
  }
  emitByte(0);
  if (*m_parse != ']') return fail(19);
  ++m_parse;
  *flags = NON_EMPTY | ONE_CHAR;
  return node;
}

// A run of literal characters beginning with *first. current points at the
// current character in the text; back is where the parse resumes when the
// run must give its current character up to a following operator (the
// backslash, for an escaped character).
unsigned char* RegexpParser::parseLiteralRun(const char* first, int* flags) {
  unsigned char* node = emitNode(LITERAL);
  const char* current = first;
  const char* back = first;
  bool wentOn = false;
  for (;;) {
    char ch = *current;
    char after = current[1];
    if (EndsRun(after)) {
      emitByte(static_cast<unsigned char>(ch));
      m_parse = current + 1;
      break;
    }
    if (IsOperator(after)) {
      if (wentOn) {
        m_parse = back;
      } else {
        emitByte(static_cast<unsigned char>(ch));
        m_parse = current + 1;
      }
      break;
    }
    emitByte(static_cast<unsigned char>(ch));
    if (after == '\\') {
      char escaped = current[2];
      if (escaped == '\0' || escaped == '<' || escaped == '>') {
        m_parse = current + 1;
        break;
      }
      wentOn = true;
      back = current + 1;
      current += 2;
    } else {
      wentOn = true;
      back = current + 1;
      current += 1;
    }
  }
  emitByte(0);
  *flags = wentOn ? NON_EMPTY : (NON_EMPTY | ONE_CHAR);
  return node;
}

}  // namespace zarn_regexp
