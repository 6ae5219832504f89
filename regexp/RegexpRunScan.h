// Internal to the pattern engine: the count of the runs a search passes
// for a pattern that begins with a + of a set, such as ([a-z]+)=, 64 bytes
// at a time (see RegexpMatcher::passRuns, which it stands in for when the
// set is a few ranges of bytes).
#pragma once

#include <cstdint>

namespace zarn_regexp {

// RegexpRanges: the bytes a set takes as at most kMost ranges, each its
// lowest byte and its width (highest - lowest); count 0 when the set needs
// more. NUL is never in a range.
struct RegexpRanges {
  static constexpr int kMost = 4;
  int count = 0;
  unsigned char low[kMost] = {};
  unsigned char width[kMost] = {};
};

// PassRuns: from from (a byte of the subject, whose NUL is at end), the
// first run of the bytes takes marks (1 where taken, 0 for NUL; the same
// bytes as ranges) that ends on goesOn, or on the NUL when goesOn is NUL,
// and is returned; the runs before it, each of k bytes, add
// k * unitsBefore + k * (k + 1) / 2 to owed. Returns end when no run does,
// and from itself when from holds a byte not taken. Stops once owed passes
// limit (the caller then abandons the walk, whatever is returned). Reads
// no byte past end.
const char* PassRuns(const char* from, const char* end, const uint8_t* takes,
                     const RegexpRanges& ranges, char goesOn, long unitsBefore, long& owed,
                     long limit);

}  // namespace zarn_regexp
