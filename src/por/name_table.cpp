#include "por/name_table.h"

#include <atomic>
#include <cstring>
#include <new>

namespace Por {
namespace {

// An entry: its header, then the `length` bytes of the text and a zero byte.
struct Entry {
  uint32_t hash;
  uint32_t length;
  const char* Text() const { return reinterpret_cast<const char*>(this + 1); }
};

// Open addressing with linear probing over a bounded run; entries are published once and stay.
constexpr size_t kProbes = 16;
std::atomic<const Entry*> g_slots[NameTable::kSlots];

bool Matches(const Entry* entry, const char* text, size_t length, uint32_t hash) {
  return entry->hash == hash && entry->length == length && std::memcmp(entry->Text(), text, length) == 0;
}

}  // namespace

bool NameTable::Find(const char* text, size_t length, uint32_t hash, NameRef& name) {
  if (length > kLongest) return false;
  Entry* made = nullptr;
  for (size_t probe = 0; probe < kProbes; ++probe) {
    std::atomic<const Entry*>& slot = g_slots[(hash + probe) % kSlots];
    const Entry* entry = slot.load(std::memory_order_acquire);
    if (entry == nullptr) {
      if (made == nullptr) {
        void* block = ::operator new(sizeof(Entry) + length + 1, std::nothrow);
        if (block == nullptr) return false;
        made = new (block) Entry{hash, static_cast<uint32_t>(length)};
        char* copy = reinterpret_cast<char*>(made + 1);
        std::memcpy(copy, text, length);
        copy[length] = '\0';
      }
      if (slot.compare_exchange_strong(entry, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
        name = NameRef::Permanent(made->Text(), hash);
        return true;
      }
      // Another thread filled the slot first: `entry` is what it put there.
    }
    if (Matches(entry, text, length, hash)) {
      ::operator delete(made);
      name = NameRef::Permanent(entry->Text(), hash);
      return true;
    }
  }
  ::operator delete(made);
  return false;
}

}  // namespace Por
