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

// PassBack: from at down, the 16-byte blocks [at - 15, at] (each at or
// above low, at + 2 at most end, the subject's NUL) whose positions holding
// second[0] all fail at the second literal's second byte, or at its third
// when it has three or more (length >= 2): returns where they stop, the
// next position untried. Adds to units what the gap's walk spends there: a
// unit per position tried, and at each holding second[0] 1 plus the bytes
// it agrees on; sets open when one of those is above low.
const char* PassBack(const char* at, const char* low, const char* end, const char* second,
                     std::size_t length, long& units, bool& open);

}  // namespace zarn_regexp
