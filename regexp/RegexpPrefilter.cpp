#include "regexp/RegexpPrefilter.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace {

typedef std::vector<std::pair<const std::string*, uint32_t>> Entries;

inline unsigned char At(const std::string& s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

}  // namespace

void RegexpPrefilter::Trie::Build(Entries& entries, bool automaton) {
  nodes.assign(1, Node());
  edgeByte.clear();
  edgeTo.clear();
  outs.clear();
  skipBytes.clear();
  std::fill(root, root + 256, kNone);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return *a.first < *b.first || (*a.first == *b.first && a.second < b.second);
  });
  // Each node stands for the entries [lo, hi) that share its depth first
  // bytes; those no longer than that end here, and sort first.
  struct Range {
    uint32_t node;
    std::size_t lo, hi, depth;
  };
  std::deque<Range> queue;
  if (!entries.empty()) queue.push_back({0, 0, entries.size(), 0});
  while (!queue.empty()) {
    Range r = queue.front();
    queue.pop_front();
    if (!automaton) {
      // Sorted, the range's literals share what its first and last share;
      // none is shorter, or it would sort before the first.
      const std::string& a = *entries[r.lo].first;
      const std::string& b = *entries[r.hi - 1].first;
      std::size_t shared = r.depth;
      while (shared < a.size() && shared < b.size() && a[shared] == b[shared]) ++shared;
      nodes[r.node].skip = static_cast<uint32_t>(skipBytes.size());
      nodes[r.node].skipLength = static_cast<uint32_t>(shared - r.depth);
      skipBytes.insert(skipBytes.end(), a.begin() + static_cast<std::ptrdiff_t>(r.depth),
                       a.begin() + static_cast<std::ptrdiff_t>(shared));
      r.depth = shared;
    }
    std::size_t i = r.lo;
    nodes[r.node].outs = static_cast<uint32_t>(outs.size());
    for (; i < r.hi && entries[i].first->size() == r.depth; ++i) outs.push_back(entries[i].second);
    nodes[r.node].outCount = static_cast<uint32_t>(outs.size()) - nodes[r.node].outs;
    nodes[r.node].edges = static_cast<uint32_t>(edgeByte.size());
    while (i < r.hi) {
      const unsigned char c = At(*entries[i].first, r.depth);
      std::size_t j = i + 1;
      while (j < r.hi && At(*entries[j].first, r.depth) == c) ++j;
      const uint32_t child = static_cast<uint32_t>(nodes.size());
      nodes.emplace_back();
      edgeByte.push_back(c);
      edgeTo.push_back(child);
      if (r.node == 0) root[c] = child;
      queue.push_back({child, i, j, r.depth + 1});
      i = j;
    }
    nodes[r.node].edgeCount = static_cast<uint32_t>(edgeByte.size()) - nodes[r.node].edges;
  }
  onlyFirst = nodes[0].edgeCount == 1 && nodes[0].skipLength == 0 ? edgeByte[nodes[0].edges] : 0;
  if (!automaton) return;
  // Breadth-first order puts every node after the suffixes it fails to.
  for (uint32_t u = 0; u < nodes.size(); ++u) {
    for (uint32_t e = nodes[u].edges; e < nodes[u].edges + nodes[u].edgeCount; ++e) {
      const uint32_t v = edgeTo[e];
      const unsigned char c = edgeByte[e];
      uint32_t fail = 0;
      if (u != 0) {
        uint32_t f = nodes[u].fail;
        uint32_t next;
        while ((next = Child(f, c)) == kNone && f != 0) f = nodes[f].fail;
        fail = next != kNone ? next : 0;
      }
      nodes[v].fail = fail;
      nodes[v].dict = nodes[fail].outCount != 0 ? fail : nodes[fail].dict;
    }
  }
  nodes[0].dict = kNone;
}

uint32_t RegexpPrefilter::Trie::WideChildOf(const Node& n, unsigned char c) const {
  const unsigned char* first = edgeByte.data() + n.edges;
  const unsigned char* last = first + n.edgeCount;
  const unsigned char* at = std::lower_bound(first, last, c);
  return at != last && *at == c ? edgeTo[n.edges + (at - first)] : kNone;
}

void RegexpPrefilter::Trie::Prefixes(const unsigned char* message,
                                     std::vector<uint32_t>& out) const {
  const unsigned char* p = message;
  for (uint32_t node = 0;;) {
    const Node& n = nodes[node];
    // Literals hold no NUL: the message's end mismatches too.
    const unsigned char* skip = skipBytes.data() + n.skip;
    for (uint32_t k = 0; k < n.skipLength; ++k)
      if (p[k] != skip[k]) return;
    p += n.skipLength;
    for (uint32_t o = n.outs; o < n.outs + n.outCount; ++o) out.push_back(outs[o]);
    if (*p == 0) return;
    node = Child(node, *p++);
    if (node == kNone) return;
  }
}

void RegexpPrefilter::Build(const std::vector<Literal>& literals) {
  Entries prefixes, required;
  m_always.clear();
  for (std::size_t i = 0; i < literals.size(); ++i) {
    const Literal& l = literals[i];
    const uint32_t position = static_cast<uint32_t>(i);
    if (l.kind == Regexp::kPrefixLiteral && !l.text->empty())
      prefixes.emplace_back(l.text, position);
    else if (l.kind == Regexp::kRequiredLiteral && !l.text->empty())
      required.emplace_back(l.text, position);
    else
      m_always.push_back(position);
  }
  m_prefixes.Build(prefixes, false);
  m_required.Build(required, true);
  m_size = literals.size();
}

void RegexpPrefilter::Candidates(const char* message, RegexpPrefilterScratch& scratch,
                                 std::vector<uint32_t>& out) const {
  out.clear();
  const unsigned char* m = reinterpret_cast<const unsigned char*>(message);
  bool sorted = true;  // each source gives increasing positions, but not merged
  if (!m_prefixes.Empty()) {
    m_prefixes.Prefixes(m, out);
    // Longer prefixes end deeper, but may belong to lower positions.
    sorted = false;
  }
  if (!m_required.Empty()) {
    const std::vector<Trie::Node>& nodes = m_required.nodes;
    if (scratch.seen.size() < nodes.size()) scratch.seen.resize(nodes.size(), 0);
    if (++scratch.stamp == 0) {
      std::fill(scratch.seen.begin(), scratch.seen.end(), 0);
      scratch.stamp = 1;
    }
    const uint32_t stamp = scratch.stamp;
    uint32_t state = 0;
    const std::size_t before = out.size();
    const uint32_t* root = m_required.root;
    for (const unsigned char* p = m; *p != 0; ++p) {
      if (state == 0) {
        // At the root most bytes begin no literal: pass over them.
        if (m_required.onlyFirst != 0) {
          p = reinterpret_cast<const unsigned char*>(
              std::strchr(reinterpret_cast<const char*>(p), m_required.onlyFirst));
          if (p == nullptr) break;
        } else {
          while (root[*p] == Trie::kNone) {
            if (*++p == 0) break;
          }
          if (*p == 0) break;
        }
      }
      uint32_t next;
      while ((next = m_required.Child(state, *p)) == Trie::kNone && state != 0)
        state = nodes[state].fail;
      state = next != Trie::kNone ? next : 0;
      // Each state's literals are reported once; a state seen before had
      // its whole suffix chain reported then.
      for (uint32_t v = nodes[state].outCount != 0 ? state : nodes[state].dict;
           v != Trie::kNone && scratch.seen[v] != stamp; v = nodes[v].dict) {
        scratch.seen[v] = stamp;
        for (uint32_t o = nodes[v].outs; o < nodes[v].outs + nodes[v].outCount; ++o)
          out.push_back(m_required.outs[o]);
      }
    }
    if (out.size() != before) sorted = false;
  }
  if (!m_always.empty()) {
    if (!out.empty()) sorted = false;
    out.insert(out.end(), m_always.begin(), m_always.end());
  }
  if (!sorted && out.size() > 1) std::sort(out.begin(), out.end());
}
