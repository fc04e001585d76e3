#include "common/message_catalogue.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace Common {
namespace {

// Filled once while the module loads, before any other thread of the module exists; read without a
// lock afterwards. The block stays alive until the process ends.
struct Table {
  const void* entries[Msg::kCount] = {};
  const uint8_t* start = nullptr;
  const uint8_t* end = nullptr;
};

Table g_table;

// Blocks replaced by a later load stay alive (error records may point into them), and reachable.
struct RetiredBlock {
  const uint8_t* block;
  RetiredBlock* next;
};
RetiredBlock* g_retired = nullptr;

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// What every entry reads before a load (or after a failed one): empty as a wide and as a narrow
// text, so that a missing catalogue never leaves a null text behind.
const char16_t kEmptyText[1] = {0};

const void* MessageCatalogue::Entry(uint32_t id) {
  if (id >= Msg::kCount) return nullptr;
  const void* entry = g_table.entries[id];
  return entry != nullptr ? entry : kEmptyText;
}

bool MessageCatalogue::InTextBlock(const void* p) {
  auto* b = static_cast<const uint8_t*>(p);
  return g_table.start != nullptr && b >= g_table.start && b < g_table.end;
}

bool MessageCatalogue::IsLoaded() { return g_table.start != nullptr; }

bool MessageCatalogue::Load(const uint8_t* data, size_t size) {
  if (size < 8) return false;
  const uint32_t count = ReadU32(data);
  const uint32_t block_size = ReadU32(data + 4);
  if (count != Msg::kCount) return false;
  const size_t header = 8 + size_t{4} * count;
  if (size < header || size - header != block_size) return false;

  // char16_t storage keeps the wide entries aligned.
  auto* storage = new (std::nothrow) char16_t[block_size / 2 + 1];
  if (storage == nullptr) return false;
  std::unique_ptr<char16_t[]> owner(storage);
  auto* block = reinterpret_cast<uint8_t*>(storage);
  std::memcpy(block, data + header, block_size);

  Table table;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = ReadU32(data + 8 + 4 * i);
    const bool wide = i < Msg::kFirstNarrow;
    if (offset >= block_size || (wide && offset % 2 != 0)) return false;
    // The entry must end inside the block.
    bool terminated = false;
    if (wide) {
      for (size_t k = offset; k + 1 < block_size; k += 2)
        if (block[k] == 0 && block[k + 1] == 0) { terminated = true; break; }
    } else {
      terminated = std::memchr(block + offset, 0, block_size - offset) != nullptr;
    }
    if (!terminated) return false;
    table.entries[i] = block + offset;
  }
  table.start = block;
  table.end = block + block_size;
  if (g_table.start != nullptr) {
    auto* retired = new (std::nothrow) RetiredBlock{g_table.start, g_retired};
    if (retired == nullptr) return false;
    g_retired = retired;
  }
  owner.release();  // Lives as long as the module.
  g_table = table;
  return true;
}

bool MessageCatalogue::LoadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Load(bytes.data(), bytes.size());
}

WString CatalogueText(Msg::Id id) {
  const WChar* text = MessageCatalogue::Wide(id);
  return text != nullptr ? WString(text) : WString();
}

}  // namespace Common
