// Internal to the pattern engine: sixteen bytes compared at once, by the
// compiler's vectors, so that the same code builds for every target.
#pragma once

#include <cstdint>
#include <cstring>

namespace zarn_regexp {
namespace vec {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "lanes are gathered in memory order");

typedef unsigned char Bytes __attribute__((vector_size(16)));

inline Bytes Load(const char* p) {
  Bytes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline Bytes Spread(unsigned char c) {
  Bytes v;
  std::memset(&v, c, sizeof v);
  return v;
}

// Bits: the lanes of f (each 0 or 0xff, as a compare gives them) as 16
// bits, lane i at bit i: by the instruction where there is one, else one
// multiply per word gathers the low bit of each of its bytes into its top
// byte.
template <typename Flags>
inline uint64_t Bits(Flags f) {
  static_assert(sizeof(Flags) == 16, "sixteen lanes");
#if defined(__SSE2__)
  typedef char Lanes __attribute__((vector_size(16)));
  return static_cast<uint64_t>(
      static_cast<unsigned>(__builtin_ia32_pmovmskb128(reinterpret_cast<Lanes>(f))));
#else
  uint64_t w[2];
  std::memcpy(w, &f, sizeof w);
  constexpr uint64_t kLow = 0x0101010101010101, kGather = 0x0102040810204080;
  return (((w[0] & kLow) * kGather) >> 56) | ((((w[1] & kLow) * kGather) >> 56) << 8);
#endif
}

}  // namespace vec
}  // namespace zarn_regexp
