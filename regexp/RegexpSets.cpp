#include "regexp/RegexpSets.h"

#include <cstring>

#include "regexp/RegexpOpcodes.h"

namespace zarn_regexp {

bool RegexpSets::SlowMember(const unsigned char* node, unsigned char c) {
  return c != 0 && std::strchr(reinterpret_cast<const char*>(NodeOperand(node)), c) != nullptr;
}

void RegexpSets::Build(const unsigned char* program, int size) {
  m_program = program;
  m_index.assign(static_cast<size_t>(size), 0);
  m_bits.clear();
  std::vector<bool> seen(static_cast<size_t>(size), false);
  std::vector<int> pending{1};
  auto push = [&](const unsigned char* node) {
    if (node == nullptr) return;
    long offset = node - program;
    if (offset >= 1 && offset + NODE_HEAD <= size && !seen[offset])
      pending.push_back(static_cast<int>(offset));
  };
  while (!pending.empty()) {
    int offset = pending.back();
    pending.pop_back();
    if (seen[offset]) continue;
    seen[offset] = true;
    const unsigned char* node = program + offset;
    switch (node[0]) {
      case IN_SET:
      case NOT_IN_SET: {
        uint64_t bits[4] = {0, 0, 0, 0};
        for (const unsigned char* m = NodeOperand(node); m < program + size && *m != 0; ++m)
          bits[*m >> 6] |= uint64_t{1} << (*m & 63);
        m_bits.insert(m_bits.end(), bits, bits + 4);
        m_index[offset] = static_cast<uint16_t>(m_bits.size() / 4);
        break;
      }
      case ALTERNATIVE:
      case REPEAT_ANY:
      case REPEAT_SOME:
        push(NodeOperand(node));
        break;
      default:
        break;
    }
    push(NextNode(node));
  }
}

}  // namespace zarn_regexp
