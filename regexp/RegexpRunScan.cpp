#include "regexp/RegexpRunScan.h"

#include "regexp/RegexpVector.h"

namespace zarn_regexp {

namespace {

using vec::Bits;
using vec::Bytes;
using vec::Load;
using vec::Spread;

// The bytes of the 16 at p that one of the N ranges takes, as bits.
template <int N>
inline uint64_t Taken(const char* p, const Bytes* low, const Bytes* width) {
  const Bytes v = Load(p);
  Bytes hit = reinterpret_cast<Bytes>(static_cast<Bytes>(v - low[0]) <= width[0]);
  for (int r = 1; r < N; ++r)
    hit |= reinterpret_cast<Bytes>(static_cast<Bytes>(v - low[r]) <= width[r]);
  return Bits(hit);
}

// The runs of 64 bytes at a time: the bits of the bytes taken, and of
// those a run may end on to go on, then the runs told by where the bits
// change, a run still going at the end of one block carried into the next.
template <int N>
const char* Pass(const char* from, const char* end, const uint8_t* takes,
                 const RegexpRanges& ranges, char goesOn, long unitsBefore, long& owed,
                 long limit) {
  Bytes low[N], width[N];
  for (int r = 0; r < N; ++r) {
    low[r] = Spread(ranges.low[r]);
    width[r] = Spread(ranges.width[r]);
  }
  const unsigned char on = static_cast<unsigned char>(goesOn);
  const Bytes onBytes = Spread(on);
  const char* running = nullptr;  // where a run going on past the last block began
  // A run of k adds k * unitsBefore + k * (k + 1) / 2, in one product.
  const unsigned long twice = 2 * static_cast<unsigned long>(unitsBefore) + 1;
  unsigned long sum = 0;
  for (const char* c = from;; c += 64) {
    const long n = end - c < 64 ? end - c : 64;
    uint64_t taken = 0, stops = 0;
    long i = 0;
    for (; i + 16 <= n; i += 16) {
      taken |= Taken<N>(c + i, low, width) << i;
      if (on != 0) stops |= Bits(Load(c + i) == onBytes) << i;
    }
    for (; i < n; ++i) {
      const unsigned char b = static_cast<unsigned char>(c[i]);
      taken |= uint64_t{takes[b]} << i;
      stops |= uint64_t{b == on} << i;  // never for a NUL goesOn: no NUL before end
    }
    if (on == 0 && n < 64) stops |= uint64_t{1} << n;
    // A run ends at a byte not taken after one taken; it starts at a byte
    // taken after one not taken, or at the block's start with none going.
    const uint64_t after = (taken << 1) | (running != nullptr ? 1 : 0);
    uint64_t starts = taken & ~after;
    for (uint64_t ends = ~taken & after; ends != 0; ends &= ends - 1) {
      const int at = __builtin_ctzll(ends);
      const char* start = running;
      if (start != nullptr) {
        running = nullptr;
      } else {
        start = c + __builtin_ctzll(starts);
        starts &= starts - 1;
      }
      if ((stops >> at) & 1) {
        owed += static_cast<long>(sum);
        return start;
      }
      const unsigned long k = static_cast<unsigned long>(c + at - start);
      sum += k * (k + twice) / 2;
    }
    if (starts != 0) running = c + __builtin_ctzll(starts);
    if (n < 64 || static_cast<long>(sum) > limit - owed) {
      owed += static_cast<long>(sum);
      return end;
    }
  }
}

}  // namespace

const char* PassRuns(const char* from, const char* end, const uint8_t* takes,
                     const RegexpRanges& ranges, char goesOn, long unitsBefore, long& owed,
                     long limit) {
  if (takes[static_cast<unsigned char>(*from)] == 0) return from;
  switch (ranges.count) {
    case 1:
      return Pass<1>(from, end, takes, ranges, goesOn, unitsBefore, owed, limit);
    case 2:
      return Pass<2>(from, end, takes, ranges, goesOn, unitsBefore, owed, limit);
    case 3:
      return Pass<3>(from, end, takes, ranges, goesOn, unitsBefore, owed, limit);
    default:
      return Pass<4>(from, end, takes, ranges, goesOn, unitsBefore, owed, limit);
  }
}

}  // namespace zarn_regexp
