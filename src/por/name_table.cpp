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

// Open addressing with linear probing over a bounded run. A slot is claimed by setting its tag (the
// name's hash with the low bit set, never 0), then its entry is published; both stay. Probes compare
// tags, so a full run costs no look at the entries.
constexpr size_t kProbes = 8;
struct Slot {
  std::atomic<uint32_t> tag{0};
  std::atomic<const Entry*> entry{nullptr};
};
Slot g_slots[NameTable::kSlots];

bool Matches(const Entry* entry, const char* text, size_t length, uint32_t hash) {
  return entry->hash == hash && entry->length == length && std::memcmp(entry->Text(), text, length) == 0;
}

}  // namespace

bool NameTable::Find(const char* text, size_t length, uint32_t hash, NameRef& name) {
  if (length > kLongest) return false;
  const uint32_t tag = hash | 1;
  Entry* made = nullptr;
  for (size_t probe = 0; probe < kProbes; ++probe) {
    Slot& slot = g_slots[(hash + probe) % kSlots];
    uint32_t seen = slot.tag.load(std::memory_order_acquire);
    if (seen == 0) {
      if (made == nullptr) {
        void* block = ::operator new(sizeof(Entry) + length + 1, std::nothrow);
        if (block == nullptr) return false;
        made = new (block) Entry{hash, static_cast<uint32_t>(length)};
        char* copy = reinterpret_cast<char*>(made + 1);
        std::memcpy(copy, text, length);
        copy[length] = '\0';
      }
      if (slot.tag.compare_exchange_strong(seen, tag, std::memory_order_acq_rel, std::memory_order_acquire)) {
        slot.entry.store(made, std::memory_order_release);
        name = NameRef::Permanent(made->Text(), hash);
        return true;
      }
      // Another thread claimed the slot first: `seen` is its tag.
    }
    if (seen != tag) continue;
    // A claimed slot whose entry is not published yet is passed by (the name may then be added twice).
    const Entry* entry = slot.entry.load(std::memory_order_acquire);
    if (entry != nullptr && Matches(entry, text, length, hash)) {
      ::operator delete(made);
      name = NameRef::Permanent(entry->Text(), hash);
      return true;
    }
  }
  ::operator delete(made);
  return false;
}

}  // namespace Por
