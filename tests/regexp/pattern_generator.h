// Test helper: random patterns and subjects for checking the engine
// against another matcher. A pattern is alternatives of sequences of
// pieces, each an atom that may carry *, + or ?; what an atom is, and so
// which part of the syntax is covered, is the derived generator's choice.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace regexp_test {

// PatternShape: the odds of the generated patterns and the subjects.
struct PatternShape {
  int alternationOdds;     // one in this: another alternative follows
  int pieceLimit;          // a sequence has fewer pieces than this
  int quantifierOdds;      // one in this for each of *, + and ?
  const char* alphabet;    // the characters of the subjects
  int subjectLengthLimit;  // a subject is shorter than this
};

// PatternGenerator: the same seed and shape give the same patterns and
// subjects, in the order they are asked for. One thread.
class PatternGenerator {
 public:
  PatternGenerator(uint32_t seed, const PatternShape& shape) : m_random(seed), m_shape(shape) {}
  virtual ~PatternGenerator() = default;

  // Pattern: a new pattern; groups nest at most three deep.
  std::string Pattern() {
    m_groups = 0;
    return Alternatives(3);
  }
  // Subject: a new subject of the shape's alphabet.
  std::string Subject() {
    const int letters = static_cast<int>(std::strlen(m_shape.alphabet));
    std::string s;
    int length = Pick(m_shape.subjectLengthLimit);
    for (int i = 0; i < length; ++i) s += m_shape.alphabet[Pick(letters)];
    return s;
  }

 protected:
  // Atom: one atom; depth > 0 allows a group, whose inside is
  // Alternatives(depth - 1). m_groups counts the pattern's groups so far.
  virtual std::string Atom(int depth) = 0;

  int Pick(int n) { return static_cast<int>(m_random() % static_cast<uint32_t>(n)); }
  std::string Alternatives(int depth) {
    std::string s = Sequence(depth);
    while (Pick(m_shape.alternationOdds) == 0) s += "|" + Sequence(depth);
    return s;
  }

  int m_groups = 0;

 private:
  std::string Sequence(int depth) {
    std::string s;
    int pieces = Pick(m_shape.pieceLimit);
    for (int i = 0; i < pieces; ++i) s += Piece(depth);
    return s;
  }
  std::string Piece(int depth) {
    std::string atom = Atom(depth);
    switch (Pick(m_shape.quantifierOdds)) {
      case 0:
        return atom + "*";
      case 1:
        return atom + "+";
      case 2:
        return atom + "?";
      default:
        return atom;
    }
  }

  std::mt19937 m_random;
  PatternShape m_shape;
};

}  // namespace regexp_test
