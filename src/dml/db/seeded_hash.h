// Hashing for the in-memory store's open-addressed tables: a 64-bit mixer and a seed drawn once
// per process, so that keys callers choose cannot be lined up into one long probe run.
#ifndef VELRUN_DML_DB_SEEDED_HASH_H_
#define VELRUN_DML_DB_SEEDED_HASH_H_

#include <cstdint>
#include <cstring>
#include <random>

#include "common/guid.h"

namespace Dml {

inline uint64_t MixBits(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDULL;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ULL;
  x ^= x >> 33;
  return x;
}

inline uint64_t HashSeed() {
  static const uint64_t seed = [] {
    std::random_device device;
    return (uint64_t{device()} << 32) ^ device();
  }();
  return seed;
}

// A seeded hash of an id, mixed into `start`.
inline uint64_t SeededIdHash(const Common::Guid& id, uint64_t start = 0) {
  static_assert(sizeof(Common::Guid) == 16, "a GUID is two 64-bit words");
  uint64_t words[2];
  std::memcpy(words, &id, sizeof words);
  return MixBits(MixBits(words[0] ^ start ^ HashSeed()) ^ words[1]);
}

}  // namespace Dml

#endif  // VELRUN_DML_DB_SEEDED_HASH_H_
