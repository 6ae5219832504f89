// SharedProgram, PeerPatternsCache: the compiled patterns of the process,
// one per pattern text, shared by every peer that subscribed with that text.
// Internal to the library, not exported.
//
// Many subscribers bind the same texts (several instances of one program),
// so a text is compiled once and each peer's table holds the same program;
// a publish then matches it once for all of them (PublishMatches). What a
// peer is charged for a pattern (its count, its bytes, its work budget, its
// abandoned matches) stays the peer's own.
//
// Threads: Get is called by the peers' reader threads; programs are only
// read after they are made, by any number of threads. A program leaves the
// cache when its last holder lets go, on whatever thread that is, under the
// cache lock, which takes nothing else.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "regexp/Regexp.h"

// SharedProgram: one compiled pattern text, never changed once made.
struct SharedProgram {
  // SharedProgram: compiles text (the bus's peers compile case-sensitive).
  SharedProgram(const char* text, uint32_t slot, uint64_t serial);
  Regexp regexp;
  std::string text;
  // What every match holds (Regexp::RequiredLiteral), for the prefilter.
  Regexp::LiteralKind literalKind;
  std::string literal;
  // slot: a small number no other live program has, for tables indexed by
  // program; serial: a number no other program ever had, so that a slot
  // given again is not taken for the program that had it.
  uint32_t slot;
  uint64_t serial;
  // holders: the peers' patterns holding the program now (PeerPatterns::
  // Pattern), so that a publish knows whether another table may ask for
  // its outcome again without touching the holders themselves.
  mutable std::atomic<int> holders{0};
};

namespace PeerPatternsCache {

// Get: the program of text, compiled now unless a live one is shared
// already. Never null; a text that does not compile gives a program whose
// regexp tells why. Any thread; compiles outside the cache lock.
std::shared_ptr<const SharedProgram> Get(const char* text);
// Live: how many programs are alive (for tests).
std::size_t Live();
// Slots: one more than the highest slot given so far.
uint32_t Slots();

}  // namespace PeerPatternsCache
