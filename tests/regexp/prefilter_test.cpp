// The prefilter's candidates for a message are exactly the patterns whose
// literal is where the pattern needs it (at the start for an anchored
// prefix, anywhere for a required literal) and those with no literal, in
// increasing order: checked against a direct search of every literal, on
// tables whose literals share long beginnings (as one peer's patterns do)
// and messages that follow them and stray at every byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "regexp/RegexpPrefilter.h"

namespace {

struct Table {
  std::vector<Regexp::LiteralKind> kinds;
  std::vector<std::string> literals;
};

std::vector<uint32_t> Expected(const Table& t, const std::string& message) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < t.literals.size(); ++i) {
    const std::string& l = t.literals[i];
    const bool in = t.kinds[i] == Regexp::kNoLiteral ||
                    (t.kinds[i] == Regexp::kPrefixLiteral ? message.compare(0, l.size(), l) == 0
                                                          : message.find(l) != std::string::npos);
    if (in) out.push_back(i);
  }
  return out;
}

void ExpectCandidates(const Table& t, const std::vector<std::string>& messages) {
  std::vector<RegexpPrefilter::Literal> index;
  for (std::size_t i = 0; i < t.literals.size(); ++i) index.push_back({t.kinds[i], &t.literals[i]});
  RegexpPrefilter filter;
  filter.Build(index);
  RegexpPrefilterScratch scratch;
  std::vector<uint32_t> candidates;
  for (const std::string& m : messages) {
    SCOPED_TRACE("message '" + m + "'");
    filter.Candidates(m.c_str(), scratch, candidates);
    EXPECT_EQ(candidates, Expected(t, m));
  }
}

}  // namespace

TEST(RegexpPrefilter, SharedBeginnings) {
  const struct {
    std::vector<std::string> prefixes;
    std::vector<std::string> messages;
  } cases[] = {
      // One literal: the whole trie is its root.
      {{"sensor/7 "}, {"sensor/7 x", "sensor/7 ", "sensor/7", "sensor/", "", "xsensor/7 "}},
      // One literal the beginning of another, and both of a third.
      {{"sensor/", "sensor/1", "sensor/12 "},
       {"sensor/12 a", "sensor/13 a", "sensor/1", "sensor", "sensor/2", "sensor/12"}},
      // Literals parting at their last byte, and one a single byte.
      {{"abcdef", "abcdeg", "abcdeh", "a"}, {"abcdeg", "abcdex", "abcde", "a", "b", "abcdefg"}},
      // Many edges at one node: every byte after the shared beginning.
      {{"k=a", "k=b", "k=c", "k=d", "k=e", "k=f", "k=g", "k=h", "k=i", "k=j",
        "k=k", "k=l", "k=m", "k=n", "k=o", "k=p", "k=q", "k=r", "k=s", "k=t"},
       {"k=a", "k=t", "k=q1", "k=u", "k=", "k", "k=A"}},
  };
  for (const auto& c : cases) {
    Table t;
    for (const std::string& p : c.prefixes) {
      t.kinds.push_back(Regexp::kPrefixLiteral);
      t.literals.push_back(p);
    }
    ExpectCandidates(t, c.messages);
  }
}

// Random tables of all three kinds over a small alphabet, the anchored
// literals under a few shared stems; messages made of literals, their
// beginnings and stray bytes.
TEST(RegexpPrefilter, AgreesWithDirectSearch) {
  std::mt19937 random(20261222);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  const char* const kStems[] = {"", "s/", "sensor/", "sensor/1"};
  for (int round = 0; round < 200; ++round) {
    Table t;
    const int size = 1 + pick(40);
    for (int i = 0; i < size; ++i) {
      const int kind = pick(5);
      std::string l = kind < 3 ? kStems[pick(4)] : "";
      for (int k = 0, n = 1 + pick(4); k < n; ++k) l += "ab1/ "[pick(5)];
      t.kinds.push_back(kind < 3    ? Regexp::kPrefixLiteral
                        : kind == 3 ? Regexp::kRequiredLiteral
                                    : Regexp::kNoLiteral);
      t.literals.push_back(kind == 4 ? "" : l);
    }
    std::vector<std::string> messages;
    for (int s = 0; s < 40; ++s) {
      std::string m;
      for (int piece = 0, n = pick(4); piece < n; ++piece) {
        const std::string& l = t.literals[static_cast<std::size_t>(pick(size))];
        if (pick(3) == 0)
          m += l.substr(0, static_cast<std::size_t>(pick(static_cast<int>(l.size()) + 1)));
        else
          m += l;
        if (pick(2) == 0) m += "ab1/ x"[pick(6)];
      }
      messages.push_back(m);
    }
    ExpectCandidates(t, messages);
    if (HasFailure()) return;
  }
}

// Required literals that all begin with one byte, which the search looks
// for directly, and literals inside one another.
TEST(RegexpPrefilter, RequiredLiteralsOfOneFirstByte) {
  Table t;
  for (const char* l : {"field1=", "field12=", "f", "field1", "ff"}) {
    t.kinds.push_back(Regexp::kRequiredLiteral);
    t.literals.push_back(l);
  }
  ExpectCandidates(
      t, {"status ok field12=x", "xxxxfield1=", "field", "f", "", "xyz", "ffield1", "a field2= b"});
}
