#include "data/sqlite/murmur.h"

#include <sqlite3.h>

#include <cstring>

namespace Data {
namespace Sqlite {
namespace {

constexpr uint32_t kSeed = 1;

inline uint32_t Rotate(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

}  // namespace

int32_t Murmur3Hash(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  constexpr uint32_t c1 = 0xcc9e2d51;
  constexpr uint32_t c2 = 0x1b873593;
  uint32_t h = kSeed;
  const size_t blocks = size / 4;
  for (size_t i = 0; i < blocks; ++i) {
    uint32_t k;
    std::memcpy(&k, bytes + 4 * i, 4);  // little-endian on this platform
    k *= c1;
    k = Rotate(k, 15);
    k *= c2;
    h ^= k;
    h = Rotate(h, 13);
    h = h * 5 + 0xe6546b64;
  }
  const uint8_t* tail = bytes + 4 * blocks;
  uint32_t k = 0;
  switch (size & 3) {
    case 3: k ^= static_cast<uint32_t>(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= static_cast<uint32_t>(tail[1]) << 8; [[fallthrough]];
    case 1:
      k ^= tail[0];
      k *= c1;
      k = Rotate(k, 15);
      k *= c2;
      h ^= k;
  }
  h ^= static_cast<uint32_t>(size);
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return static_cast<int32_t>(h);
}

void MurmurFunction(sqlite3_context* context, int count, sqlite3_value** arguments) {
  if (count != 1) {
    sqlite3_result_null(context);
    return;
  }
  sqlite3_value* value = arguments[0];
  // The pointer before the count, as SQLite asks; text is read as UTF-8 whatever the file's encoding.
  const void* data = sqlite3_value_type(value) == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(value))
                                                               : sqlite3_value_blob(value);
  const int size = sqlite3_value_bytes(value);
  const auto hash = static_cast<uint32_t>(Murmur3Hash(data, data != nullptr ? static_cast<size_t>(size) : 0));
  sqlite3_result_int64(context, static_cast<sqlite3_int64>(hash));
}

}  // namespace Sqlite
}  // namespace Data
