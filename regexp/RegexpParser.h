// Internal to the pattern engine (use Regexp.h): one compile pass over a
// pattern text. The parse steps reach the program only through the five
// emit operations, so the same steps size the program (RegexpSizer) and
// then write it (RegexpEmitter). All state is in the object: passes on
// different threads do not interfere.
#pragma once

#include <string>

namespace zarn_regexp {

class RegexpParser {
 public:
  // RegexpParser: a pass over text (not owned; must outlive the pass).
  explicit RegexpParser(const char* text);
  virtual ~RegexpParser();
  RegexpParser(const RegexpParser&) = delete;
  RegexpParser& operator=(const RegexpParser&) = delete;

  // Parse steps: each returns the node it built, or null after reporting an
  // error into Error(), and stores the item's parse flags in *flags.
  // parseAlternatives(false) parses the whole text.
  unsigned char* parseAlternatives(bool group, int* flags);
  unsigned char* parseSequence(int* flags);
  unsigned char* parsePiece(int* flags);
  unsigned char* parseAtom(int* flags);

  // Error: the message of the error that stopped the pass, or empty.
  const std::string& Error() const { return m_error; }
  // Groups: how many groups the pass has numbered.
  int Groups() const { return m_nextGroup - 1; }
  // Work: the compile work the pass has spent (see RegexpEmitter).
  long Work() const { return m_work; }

 protected:
  // spend: counts compile work; a pass over its limit fails with
  // "regexp too complex" at the next piece or alternative.
  void spend(long units) { m_work += units; }
  long m_workLimit = -1;  // -1: no limit

  virtual void emitByte(unsigned char b) = 0;
  virtual unsigned char* emitNode(unsigned char op) = 0;
  virtual void insertNode(unsigned char op, unsigned char* p) = 0;
  virtual void appendTail(unsigned char* p, unsigned char* target) = 0;
  virtual void appendOperandTail(unsigned char* p, unsigned char* target) = 0;

 private:
  unsigned char* fail(int code);
  unsigned char* parseSet(int* flags);
  unsigned char* parseLiteralRun(const char* first, int* flags);

  std::string m_error;
  const char* m_parse;  // parse position in the text
  int m_nextGroup = 1;
  long m_work = 0;
  bool overWork() const { return m_workLimit >= 0 && m_work > m_workLimit; }
};

}  // namespace zarn_regexp
