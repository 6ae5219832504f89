// RegexpPrefilter: an index of many patterns that tells, for a subject,
// which of them can match it at all, so that a caller holding many patterns
// matches only those. Built from the literal each pattern's compiler found
// (Regexp::RequiredLiteral): a trie of the anchored literal prefixes,
// walked along the subject's start, and an Aho-Corasick automaton of the
// required literals, run once over the subject. Patterns with no literal
// known are always candidates.
//
// A pattern the index leaves out cannot match the subject (its literal is
// not where every match has it), so matching the candidates alone, in
// order, gives the same matches and captures as matching every pattern.
//
// Threads: built once, then only read; any number of threads may look up
// at once, each with its own RegexpPrefilterScratch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "regexp/Regexp.h"

// RegexpPrefilterScratch: one thread's working memory for lookups, kept
// between them.
struct RegexpPrefilterScratch {
  std::vector<uint32_t> seen;  // automaton states reported, by stamp
  uint32_t stamp = 0;
};

class RegexpPrefilter {
 public:
  // Literal: what one pattern's compiler knows (text not owned, and must
  // outlive the Build call only).
  struct Literal {
    Regexp::LiteralKind kind;
    const std::string* text;
  };

  // Build: indexes patterns, position i being literals[i]; replaces what
  // the index held.
  void Build(const std::vector<Literal>& literals);
  // Candidates: the positions of the patterns that may match message (not
  // null), in increasing order, into out (replacing what it held).
  void Candidates(const char* message, RegexpPrefilterScratch& scratch,
                  std::vector<uint32_t>& out) const;
  // Size: the number of patterns indexed.
  std::size_t Size() const { return m_size; }

 private:
  // A trie in flat arrays, its nodes in breadth-first order (node 0 the
  // root); each node's edges are consecutive and sorted by byte. The
  // prefix trie is path-compressed: a node stands for its edge's byte and
  // then the bytes every literal below it shares (many patterns of one
  // peer begin alike, as sensor/1, sensor/2, ...), compared in one run.
  struct Trie {
    struct Node {
      uint32_t edges = 0, edgeCount = 0;  // into edgeByte / edgeTo
      uint32_t outs = 0, outCount = 0;    // into outs: the patterns ending here
      uint32_t skip = 0, skipLength = 0;  // into skipBytes: the shared bytes
      uint32_t fail = 0;                  // automaton only: longest proper suffix state
      uint32_t dict = kNone;              // automaton only: nearest suffix state with outs
    };
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    std::vector<Node> nodes;
    std::vector<unsigned char> edgeByte;
    std::vector<uint32_t> edgeTo;
    std::vector<uint32_t> outs;
    std::vector<unsigned char> skipBytes;
    uint32_t root[256];  // the root's edges, direct (kNone where none)
    // The byte that begins every literal, when one does (0 otherwise): a
    // scan for it finds where the automaton can leave the root.
    unsigned char onlyFirst = 0;

    // Build: from (literal, position) pairs; with automaton, the failure
    // and dictionary links too, and no path compression (an automaton
    // state is one byte deeper than its parent).
    void Build(std::vector<std::pair<const std::string*, uint32_t>>& entries, bool automaton);
    // Child: the node node leads to on c, or kNone.
    uint32_t Child(uint32_t node, unsigned char c) const {
      if (node == 0) return root[c];
      const Node& n = nodes[node];
      if (n.edgeCount == 1) return edgeByte[n.edges] == c ? edgeTo[n.edges] : kNone;
      return ChildOf(n, c);
    }
    uint32_t ChildOf(const Node& n, unsigned char c) const {
      const unsigned char* first = edgeByte.data() + n.edges;
      for (uint32_t i = 0; i < n.edgeCount && i < 16; ++i)
        if (first[i] == c) return edgeTo[n.edges + i];
      return n.edgeCount > 16 ? WideChildOf(n, c) : kNone;
    }
    uint32_t WideChildOf(const Node& n, unsigned char c) const;
    // Prefixes: appends to out the patterns whose literal begins message.
    void Prefixes(const unsigned char* message, std::vector<uint32_t>& out) const;
    bool Empty() const { return outs.empty(); }
  };

  std::size_t m_size = 0;
  Trie m_prefixes;                 // anchored literal prefixes
  Trie m_required;                 // literals required anywhere
  std::vector<uint32_t> m_always;  // patterns with no literal known, increasing
};
