// Fuzzes the reader of request parameter blocks (a peer's bytes): any input gives a map or false,
// the cursor either stays or moves past exactly one block, and a map read back writes a block that
// reads as the same map.
#include <cstdint>
#include <cstdlib>

#include "binding/parameters_map.h"
#include "common/message_catalogue.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  const uint8_t* cursor = data;
  uint32_t remaining = static_cast<uint32_t>(size);
  Binding::ParametersMap map;
  const bool ok = Binding::ReadParametersMap(cursor, remaining, map);
  if (cursor != data) {
    const uint32_t length = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                            uint32_t{data[3]} << 24;
    if (cursor != data + 4 + length || remaining != size - 4 - length) __builtin_trap();
  } else if (ok || remaining != size) {
    __builtin_trap();  // a block that was read was consumed
  }
  if (!ok) return 0;
  std::vector<uint8_t> block;
  Binding::WriteParametersMap(map, block);
  const uint8_t* again = block.data();
  uint32_t left = static_cast<uint32_t>(block.size());
  Binding::ParametersMap back;
  if (!Binding::ReadParametersMap(again, left, back) || left != 0 || back != map) __builtin_trap();
  return 0;
}
