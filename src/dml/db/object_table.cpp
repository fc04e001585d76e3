#include "dml/db/object_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>

#include "por/value_type_index.h"

namespace Dml {
namespace {

uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDULL;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ULL;
  x ^= x >> 33;
  return x;
}

uint64_t Seed() {
  static const uint64_t seed = [] {
    std::random_device device;
    return (uint64_t{device()} << 32) ^ device();
  }();
  return seed;
}

bool IsComposite(const ObjectPtr& object) {
  return object != nullptr && Por::Util::GetValueTypeIndex(*object) == Por::Type::kComposite;
}

}  // namespace

size_t ObjectTable::Home(const Common::Guid& id) const {
  static_assert(sizeof(Common::Guid) == 16, "a GUID is two 64-bit words");
  uint64_t words[2];
  std::memcpy(words, &id, sizeof words);
  return static_cast<size_t>(Mix(Mix(words[0] ^ Seed()) ^ words[1])) & (slots_.size() - 1);
}

size_t ObjectTable::Probe(const Common::Guid& id) const {
  const size_t mask = slots_.size() - 1;
  size_t slot = Home(id);
  while (slots_[slot].object != nullptr && slots_[slot].id != id) slot = (slot + 1) & mask;
  return slot;
}

const ObjectPtr* ObjectTable::Find(const Common::Guid& id) const {
  if (size_ == 0) return nullptr;
  const Entry& entry = slots_[Probe(id)];
  return entry.object != nullptr ? &entry.object : nullptr;
}

bool ObjectTable::Insert(const Common::Guid& id, ObjectPtr object) {
  GrowIfFull();
  const size_t slot = Probe(id);
  if (slots_[slot].object != nullptr) return false;
  Fill(slot, id, std::move(object));
  return true;
}

ObjectPtr ObjectTable::Put(const Common::Guid& id, ObjectPtr object) {
  if (object == nullptr) {
    if (size_ == 0) return nullptr;
    const size_t slot = Probe(id);
    ObjectPtr old = std::move(slots_[slot].object);
    if (old != nullptr) {
      composites_ -= IsComposite(old) ? 1 : 0;
      --size_;
      Erase(slot);
    }
    return old;
  }
  if (size_ != 0) {
    Entry& entry = slots_[Probe(id)];
    if (entry.object != nullptr) {
      composites_ += (IsComposite(object) ? 1 : 0) - (IsComposite(entry.object) ? 1 : 0);
      std::swap(entry.object, object);
      return object;
    }
  }
  // Only a new entry may grow the table: putting back what a removal took never allocates.
  GrowIfFull();
  Fill(Probe(id), id, std::move(object));
  return nullptr;
}

void ObjectTable::Clear() {
  std::vector<Entry>().swap(slots_);
  size_ = 0;
  composites_ = 0;
}

void ObjectTable::Fill(size_t slot, const Common::Guid& id, ObjectPtr object) {
  composites_ += IsComposite(object) ? 1 : 0;
  slots_[slot].id = id;
  slots_[slot].object = std::move(object);
  ++size_;
}

// The slot is free now; entries after it whose probe run passes it move back, so that every run
// stays unbroken.
void ObjectTable::Erase(size_t slot) {
  const size_t mask = slots_.size() - 1;
  size_t hole = slot;
  for (size_t next = (hole + 1) & mask; slots_[next].object != nullptr; next = (next + 1) & mask) {
    const size_t home = Home(slots_[next].id);
    // The entry may fill the hole when its home does not lie cyclically in (hole, next].
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    slots_[hole] = std::move(slots_[next]);
    hole = next;
  }
}

// At most five eighths full: probe runs stay short.
void ObjectTable::GrowIfFull() {
  if ((size_ + 1) * 8 <= slots_.size() * 5) return;
  std::vector<Entry> old(std::max<size_t>(slots_.size() * 2, 16));
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (Entry& entry : old) {
    if (entry.object == nullptr) continue;
    size_t slot = Home(entry.id);
    while (slots_[slot].object != nullptr) slot = (slot + 1) & mask;
    slots_[slot] = std::move(entry);
  }
}

}  // namespace Dml
