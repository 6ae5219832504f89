#include "regexp/RegexpLiteralScan.h"

#include <cstdint>
#include <cstring>

#include "regexp/RegexpVector.h"

namespace zarn_regexp {

namespace {

// Sixteen bytes compared at once; the compiler's vectors, so the same code
// builds for every target.
typedef unsigned char Bytes __attribute__((vector_size(16)));
typedef signed char Flags __attribute__((vector_size(16)));  // -1 where a compare held

inline Bytes Load(const char* p) {
  Bytes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline Bytes Spread(char c) {
  Bytes v;
  std::memset(&v, c, sizeof v);
  return v;
}

inline bool Any(Flags f) {
  uint64_t w[2];
  std::memcpy(w, &f, sizeof w);
  return (w[0] | w[1]) != 0;
}

inline long Sum(Bytes counts) {
  unsigned char lanes[16];
  std::memcpy(lanes, &counts, sizeof lanes);
  long sum = 0;
  for (unsigned char lane : lanes) sum += lane;
  return sum;
}

// The positions of [q, stop) one by one, as the walk's attempts go: the
// first full literal, or null with units added for the others.
inline const char* Bytewise(const char* q, const char* stop, const char* literal,
                            std::size_t length, long& units) {
  for (; q < stop; ++q) {
    if (*q != literal[0]) continue;
    std::size_t same = 1;
    while (same < length && q[same] == literal[same]) ++same;
    if (same == length) return q;
    units += 1 + static_cast<long>(same);
  }
  return nullptr;
}

}  // namespace

const char* NextLiteral(const char* from, const char* end, const char* literal, std::size_t length,
                        long& units, long limit) {
  if (length == 1) {
    const void* at = std::memchr(from, literal[0], static_cast<std::size_t>(end - from));
    return static_cast<const char*>(at);
  }
  // A position holding literal[0] but not literal[1] costs its attempt 2
  // units and begins no match: those are counted 32 bytes at a time (two
  // loads each of the byte and the byte after it, up to the NUL at end).
  // Where the first two bytes of the literal both hold, the 32 positions go
  // one by one.
  const Bytes first = Spread(literal[0]), second = Spread(literal[1]);
  const char* q = from;
  while (end - q >= 32) {
    Bytes counts = {};  // unsigned lanes: a compare's -1, subtracted, adds 1
    bool both = false;
    // 127 rounds of at most 2 a lane: no lane passes 255.
    for (int rounds = 0; rounds < 127 && end - q >= 32; ++rounds) {
      const Flags a = Load(q) == first, b = Load(q + 16) == first;
      if (Any((a & (Load(q + 1) == second)) | (b & (Load(q + 17) == second)))) {
        both = true;
        break;
      }
      counts -= reinterpret_cast<const Bytes&>(a);
      counts -= reinterpret_cast<const Bytes&>(b);
      q += 32;
    }
    units += 2 * Sum(counts);
    if (units > limit) return nullptr;
    if (both) {
      if (const char* found = Bytewise(q, q + 32, literal, length, units)) return found;
      if (units > limit) return nullptr;
      q += 32;
    }
  }
  return Bytewise(q, end, literal, length, units);
}

const char* PassBack(const char* at, const char* low, const char* end, const char* second,
                     std::size_t length, long& units, bool& open) {
  const vec::Bytes first = vec::Spread(static_cast<unsigned char>(second[0]));
  const vec::Bytes next = vec::Spread(static_cast<unsigned char>(second[1]));
  const vec::Bytes third = vec::Spread(static_cast<unsigned char>(length >= 3 ? second[2] : 0));
  while (at - low >= 15 && end - at >= 2) {
    const uint64_t starts = vec::Bits(vec::Load(at - 15) == first);
    const uint64_t two = starts & vec::Bits(vec::Load(at - 14) == next);
    const uint64_t held = length >= 3 ? two & vec::Bits(vec::Load(at - 13) == third) : two;
    if (held != 0) break;
    units += 16 + 2 * __builtin_popcountll(starts) + (length >= 3 ? __builtin_popcountll(two) : 0);
    if ((starts & ~uint64_t{1}) != 0 || (starts != 0 && at - 15 > low)) open = true;
    at -= 16;
  }
  return at;
}

}  // namespace zarn_regexp
