// Fuzzes the record and message reader: reads messages and records in turn until the input ends.
// Lengths come from the input, so each read must stay within what arrives and never allocate from
// a claimed record length.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/message_catalogue.h"
#include "network/connection.h"
#include "network/memory_stream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 16;
  auto owned = std::make_unique<velrun_test::MemoryStream>(
      std::string(reinterpret_cast<const char*>(data) + 1, size - 1), chunk);
  velrun_test::MemoryStream* stream = owned.get();
  Network::Connection connection(std::move(owned));
  Network::MessageBuffer message;
  uint8_t first[7], second[5];
  for (int turn = 0;; ++turn) {
    const size_t before = stream->Position();
    if (turn % 2 == 0) {
      uint16_t type;
      const bool read = Network::ReadMessage(&connection, &type, &message);
      if (read && message.body.size() > 0xFFFF) __builtin_trap();
    } else {
      const uint32_t got = connection.ReadRecord(first, sizeof(first), second, sizeof(second));
      if (got > sizeof(first) + sizeof(second)) __builtin_trap();
    }
    if (stream->Position() == before) break;
  }
  return 0;
}
