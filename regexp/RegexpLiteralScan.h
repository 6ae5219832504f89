// Internal to the pattern engine: the search of the shortcut for the next
// place where its literal begins, counting the work the walk spends on the
// attempts it passes on the way.
#pragma once

#include <cstddef>

namespace zarn_regexp {

// NextLiteral: the first position in [from, end) where literal (length >= 1
// bytes, none of them NUL) begins in full, or null when there is none; end
// points at the subject's NUL. For each position before it that holds
// literal[0], adds to units what the walk's attempt there spends: 1 for the
// literal node, plus the bytes it agrees on with literal. Stops, returning
// null, once units passes limit (the caller then leaves the match to the
// walk). Reads no byte past end.
const char* NextLiteral(const char* from, const char* end, const char* literal, std::size_t length,
                        long& units, long limit);

}  // namespace zarn_regexp
