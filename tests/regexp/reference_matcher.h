// Test helper: a small reference matcher of the engine's pattern syntax,
// built differently from the engine: a tree of the pattern walked with
// continuations (recursion, one level or more per character, so a long
// subject needs a deep stack: see RunWithDeepStack).
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <bitset>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace regexp_test {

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

inline NodePtr Make(Node::Kind kind) {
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

// RunWithDeepStack: runs job on a thread of its own with a stack of
// stackBytes, deep enough for the reference on long subjects, and waits
// for it. False when no such thread could be made.
inline bool RunWithDeepStack(const std::function<void()>& job, size_t stackBytes = 512u << 20) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, stackBytes) == 0;
  pthread_t thread;
  auto entry = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ok = ok && pthread_create(&thread, &attr, entry, const_cast<std::function<void()>*>(&job)) == 0;
  pthread_attr_destroy(&attr);
  return ok && pthread_join(thread, nullptr) == 0;
}

// ExpectGroupsAsReference: the groups a match of subject recorded (match: a
// Regexp or a RegexpMatch after a successful match) are the ones the
// reference found, group by group: the count of consecutive groups, and
// each group's start and length, or its absence.
template <typename Match>
void ExpectGroupsAsReference(Match& match, const std::string& subject,
                             const std::vector<Span>& expected) {
  int consecutive = -1;
  while (consecutive + 1 < 40 && expected[consecutive + 1].start >= 0) ++consecutive;
  EXPECT_EQ(match.GetGroupCount(), consecutive);
  for (int n = 0; n < 40; ++n) {
    const char* start = match.GetGroupStart(n);
    if (expected[n].start < 0) {
      EXPECT_EQ(start, nullptr) << "group " << n;
      continue;
    }
    ASSERT_NE(start, nullptr) << "group " << n;
    EXPECT_EQ(start - subject.c_str(), expected[n].start) << "group " << n;
    EXPECT_EQ(match.GetGroupLength(n), expected[n].end - expected[n].start) << "group " << n;
  }
}

}  // namespace regexp_test
