// Generated patterns over the whole syntax (literal runs, escapes, word
// marks, sets with their odd ranges, anchors anywhere, groups, alternation,
// the three operators) matched here and by a small reference matcher built
// differently: a tree of the pattern walked with continuations. Each
// pattern that compiles must agree on whether, where and what matched, and
// on every group.
#include <gtest/gtest.h>

#include <bitset>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "regexp/Regexp.h"
#include "tests/regexp/pattern_generator.h"

namespace {

// ---- the reference -------------------------------------------------------

struct Node;
using NodePtr = std::unique_ptr<Node>;

struct Node {
  enum Kind { Char, Any, Set, Start, End, WordStart, WordEnd, Group, Alt, Seq, Star, Plus, Opt };
  Kind kind;
  unsigned char c = 0;
  std::bitset<256> members;
  bool negate = false;
  int group = 0;
  std::vector<NodePtr> kids;
};

NodePtr Make(Node::Kind kind) {
  NodePtr n(new Node);
  n->kind = kind;
  return n;
}

class ReferenceParser {
 public:
  explicit ReferenceParser(const std::string& text) : m_text(text) {}
  NodePtr Parse() { return Alternatives(); }

 private:
  char Peek(size_t ahead = 0) const {
    return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0';
  }
  NodePtr Alternatives() {
    NodePtr alt = Make(Node::Alt);
    alt->kids.push_back(Sequence());
    while (Peek() == '|') {
      ++m_pos;
      alt->kids.push_back(Sequence());
    }
    return alt;
  }
  NodePtr Sequence() {
    NodePtr seq = Make(Node::Seq);
    while (Peek() != '\0' && Peek() != '|' && Peek() != ')') seq->kids.push_back(Piece());
    return seq;
  }
  NodePtr Piece() {
    NodePtr atom = Atom();
    char op = Peek();
    Node::Kind kind = op == '*' ? Node::Star : op == '+' ? Node::Plus : Node::Opt;
    if (op != '*' && op != '+' && op != '?') return atom;
    ++m_pos;
    NodePtr piece = Make(kind);
    piece->kids.push_back(std::move(atom));
    return piece;
  }
  NodePtr Atom() {
    char c = m_text[m_pos++];
    switch (c) {
      case '^':
        return Make(Node::Start);
      case '$':
        return Make(Node::End);
      case '.':
        return Make(Node::Any);
      case '(': {
        NodePtr g = Make(Node::Group);
        g->group = ++m_groups;
        g->kids.push_back(Alternatives());
        ++m_pos;  // ')'
        return g;
      }
      case '[':
        return SetAtom();
      case '\\': {
        char e = m_text[m_pos++];
        if (e == '<') return Make(Node::WordStart);
        if (e == '>') return Make(Node::WordEnd);
        c = e;
        break;
      }
      default:
        break;
    }
    NodePtr ch = Make(Node::Char);
    ch->c = static_cast<unsigned char>(c);
    return ch;
  }
  NodePtr SetAtom() {
    NodePtr set = Make(Node::Set);
    if (Peek() == '^') {
      set->negate = true;
      ++m_pos;
    }
    std::vector<unsigned char> list;
    if (Peek() == ']' || Peek() == '-') list.push_back(static_cast<unsigned char>(m_text[m_pos++]));
    while (Peek() != ']' && Peek() != '\0') {
      if (Peek() == '-' && Peek(1) != ']' && Peek(1) != '\0') {
        int from = static_cast<signed char>(m_text[m_pos - 1]);
        int to = static_cast<signed char>(m_text[m_pos + 1]);
        for (int v = from + 1; v <= to; ++v) list.push_back(static_cast<unsigned char>(v));
        m_pos += 2;
      } else {
        list.push_back(static_cast<unsigned char>(m_text[m_pos++]));
      }
    }
    ++m_pos;  // ']'
    for (unsigned char m : list) {
      if (m == 0) break;  // the member list ends at a NUL
      set->members.set(m);
    }
    return set;
  }

  const std::string& m_text;
  size_t m_pos = 0;
  int m_groups = 0;
};

struct Span {
  int start = -1, end = -1;
};

class ReferenceMatcher {
 public:
  using Cont = std::function<bool(int)>;
  ReferenceMatcher(const Node& root, const std::string& subject) : m_root(root), m_s(subject) {}

  // Leftmost start, first success in priority order.
  bool Search(std::vector<Span>& groups) {
    for (int start = 0; start <= static_cast<int>(m_s.size()); ++start) {
      m_groups.assign(40, Span());
      int end = -1;
      if (Match(m_root, start, [&](int e) {
            end = e;
            return true;
          })) {
        m_groups[0] = Span{start, end};
        groups = m_groups;
        return true;
      }
    }
    return false;
  }

 private:
  static bool Word(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  int At(int pos) const {
    return pos < static_cast<int>(m_s.size()) ? static_cast<unsigned char>(m_s[pos]) : 0;
  }
  bool Seq(const Node& seq, size_t i, int pos, const Cont& k) {
    if (i == seq.kids.size()) return k(pos);
    return Match(*seq.kids[i], pos, [&](int p) { return Seq(seq, i + 1, p, k); });
  }
  bool Star(const Node& x, int pos, const Cont& k) {
    if (Match(x, pos, [&](int p) { return Star(x, p, k); })) return true;
    return k(pos);
  }
  bool Match(const Node& n, int pos, const Cont& k) {
    int c = At(pos);
    switch (n.kind) {
      case Node::Char:
        return c != 0 && c == n.c && k(pos + 1);
      case Node::Any:
        return c != 0 && k(pos + 1);
      case Node::Set:
        return c != 0 && n.members.test(c) != n.negate && k(pos + 1);
      case Node::Start:
        return pos == 0 && k(pos);
      case Node::End:
        return c == 0 && k(pos);
      case Node::WordStart:
        return Word(c) && !(pos > 0 && Word(At(pos - 1))) && k(pos);
      case Node::WordEnd:
        return !Word(c) && k(pos);
      case Node::Group:
        return Match(*n.kids[0], pos, [&](int e) {
          Span saved = m_groups[n.group];
          m_groups[n.group] = Span{pos, e};
          if (k(e)) return true;
          m_groups[n.group] = saved;
          return false;
        });
      case Node::Alt:
        for (const auto& seq : n.kids)
          if (Match(*seq, pos, k)) return true;
        return false;
      case Node::Seq:
        return Seq(n, 0, pos, k);
      case Node::Star:
        return Star(*n.kids[0], pos, k);
      case Node::Plus:
        return Match(*n.kids[0], pos, [&](int p) { return Star(*n.kids[0], p, k); });
      case Node::Opt:
        return Match(*n.kids[0], pos, k) || k(pos);
    }
    return false;
  }

  const Node& m_root;
  const std::string& m_s;
  std::vector<Span> m_groups;
};

// ---- the generator -------------------------------------------------------

// Patterns over the whole syntax; subjects of the characters it gives a
// meaning to and a few plain ones.
class Generator : public regexp_test::PatternGenerator {
 public:
  explicit Generator(uint32_t seed) : PatternGenerator(seed, {5, 5, 7, "ab_ 1.*-]e{", 11}) {}

 private:
  std::string Atom(int depth) override {
    static const char* const kAtoms[] = {
        "a",       "b",    "e",     "_",    " ",    "1",     "{",     "]",    "-",
        "ab",      "ba",   "a1 ",   "e{",   ".",    "^",     "$",     "\\<",  "\\>",
        "\\.",     "\\*",  "\\a",   "\\\\", "\\]",  "a\\.",  "b\\*b", "[ab]", "[^a]",
        "[a-c-e]", "[]a]", "[^]-]", "[-b]", "[a-]", "[_-b]", "[ -1]", "[.*]",
    };
    int n = static_cast<int>(sizeof kAtoms / sizeof kAtoms[0]);
    if (depth > 0 && m_groups < 12 && Pick(5) == 0) {
      ++m_groups;
      return "(" + Alternatives(depth - 1) + ")";
    }
    return kAtoms[Pick(n)];
  }
};

}  // namespace

TEST(RegexpReference, AgreesOnGeneratedPatterns) {
  Generator generate(4242);
  int compiled = 0, matched = 0, compared = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string pattern = generate.Pattern();
    Regexp mine(pattern.c_str(), false);
    if (!mine.IsCompiled()) continue;
    ++compiled;
    NodePtr tree = ReferenceParser(pattern).Parse();
    for (int s = 0; s < 10; ++s) {
      std::string subject = generate.Subject();
      SCOPED_TRACE("pattern '" + pattern + "' subject '" + subject + "'");
      std::vector<Span> groups;
      bool expected = ReferenceMatcher(*tree, subject).Search(groups);
      ++compared;
      ASSERT_EQ(mine.Match(subject.c_str()), expected);
      if (!expected) continue;
      ++matched;
      int consecutive = -1;
      while (consecutive + 1 < 40 && groups[consecutive + 1].start >= 0) ++consecutive;
      EXPECT_EQ(mine.GetGroupCount(), consecutive);
      for (int n = 0; n < 40; ++n) {
        const char* start = mine.GetGroupStart(n);
        if (groups[n].start < 0) {
          EXPECT_EQ(start, nullptr) << "group " << n;
        } else {
          ASSERT_NE(start, nullptr) << "group " << n;
          EXPECT_EQ(start - subject.c_str(), groups[n].start) << "group " << n;
          EXPECT_EQ(mine.GetGroupLength(n), groups[n].end - groups[n].start) << "group " << n;
        }
      }
      if (HasFailure()) return;
    }
  }
  // The generator must really exercise the engine.
  EXPECT_GT(compiled, 2000);
  EXPECT_GT(matched, compared / 10);
  EXPECT_LT(matched, compared * 9 / 10);
}
