#pragma once
// SharedMsgLine: the Msg line last built within one publish to many peers,
// so that peers binding the same text under the same number get the line
// built once. One per publish (Zarn::SendMsg), used by its thread only.
#include <optional>

#include "bus/PeerPatterns.h"
#include "bus/Protocol.h"

struct SharedMsgLine {
  static constexpr int kMaxGroups = 16;  // more captures: each peer builds its own

  // Same: the line kept was built for id and these very captures.
  bool Same(int matchId, const PatternCaptures& match) const {
    if (!valid || id != matchId || groups != match.GetGroupCount()) return false;
    for (int j = 1; j <= groups; ++j)
      if (starts[j - 1] != match.GetGroupStart(j) || lengths[j - 1] != match.GetGroupLength(j))
        return false;
    return true;
  }
  // Keep: line now holds what was built for id and match.
  void Keep(int matchId, const PatternCaptures& match) {
    id = matchId;
    groups = match.GetGroupCount();
    for (int j = 1; j <= groups; ++j) {
      starts[j - 1] = match.GetGroupStart(j);
      lengths[j - 1] = match.GetGroupLength(j);
    }
    valid = true;
  }

  bool valid = false;
  int id = 0;
  int groups = 0;
  const char* starts[kMaxGroups];
  int lengths[kMaxGroups];
  std::optional<zarn_protocol::ProtocolLine> line;  // made at the first match
};
