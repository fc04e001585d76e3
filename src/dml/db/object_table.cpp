#include "dml/db/object_table.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "dml/db/seeded_hash.h"
#include "por/value_type_index.h"

namespace Dml {
namespace {

bool IsComposite(const ObjectPtr& object) { return Por::Util::GetValueTypeIndex(*object) == Por::Type::kComposite; }

}  // namespace

uint32_t ObjectTable::Hash(const Common::Guid& id) { return static_cast<uint32_t>(SeededIdHash(id)); }

size_t ObjectTable::Probe(const Common::Guid& id, uint32_t hash) const {
  const size_t mask = index_.size() - 1;
  size_t slot = hash & mask;
  for (;; slot = (slot + 1) & mask) {
    const Slot& probed = index_[slot];
    if (probed.position == kFree) return slot;
    if (probed.hash == hash && entries_[probed.position].id == id) return slot;
  }
}

size_t ObjectTable::SlotOf(uint32_t position, uint32_t hash) const {
  const size_t mask = index_.size() - 1;
  size_t slot = hash & mask;
  while (index_[slot].position != position) slot = (slot + 1) & mask;
  return slot;
}

const ObjectPtr* ObjectTable::Find(const Common::Guid& id) const {
  if (entries_.empty()) return nullptr;
  const Slot& slot = index_[Probe(id, Hash(id))];
  return slot.position != kFree ? &entries_[slot.position].object : nullptr;
}

bool ObjectTable::Insert(const Common::Guid& id, ObjectPtr object) {
  GrowIfFull();
  const uint32_t hash = Hash(id);
  const size_t slot = Probe(id, hash);
  if (index_[slot].position != kFree) return false;
  Append(slot, hash, id, std::move(object));
  return true;
}

ObjectPtr ObjectTable::Put(const Common::Guid& id, ObjectPtr object) {
  const uint32_t hash = Hash(id);
  if (!entries_.empty()) {
    const size_t slot = Probe(id, hash);
    const uint32_t position = index_[slot].position;
    if (position != kFree) {
      if (object == nullptr) return Remove(slot);
      ObjectPtr& stored = entries_[position].object;
      composites_ += (IsComposite(object) ? 1 : 0) - (IsComposite(stored) ? 1 : 0);
      std::swap(stored, object);
      return object;
    }
  }
  if (object == nullptr) return nullptr;
  // Only a new entry may grow the table: putting back what a removal took never allocates.
  GrowIfFull();
  Append(Probe(id, hash), hash, id, std::move(object));
  return nullptr;
}

// The newest entries go first: the allocator takes the objects' blocks back in the reverse of the
// order it handed them out, which keeps the next allocations cheap (measured: forward order made the
// next store's creates about a quarter slower).
void ObjectTable::Clear() {
  while (!entries_.empty()) entries_.pop_back();
  std::vector<Entry>().swap(entries_);
  std::vector<Slot>().swap(index_);
  composites_ = 0;
}

void ObjectTable::Append(size_t slot, uint32_t hash, const Common::Guid& id, ObjectPtr object) {
  const bool composite = IsComposite(object);
  entries_.push_back(Entry{id, std::move(object)});  // within capacity when a removal made room
  index_[slot] = Slot{static_cast<uint32_t>(entries_.size() - 1), hash};
  composites_ += composite ? 1 : 0;
}

// Frees the slot and its entry; the last entry moves into the entry's place.
ObjectPtr ObjectTable::Remove(size_t slot) {
  const uint32_t position = index_[slot].position;
  EraseSlot(slot);
  ObjectPtr old = std::move(entries_[position].object);
  composites_ -= IsComposite(old) ? 1 : 0;
  const uint32_t last = static_cast<uint32_t>(entries_.size() - 1);
  if (position != last) {
    Entry& moved = entries_[last];
    index_[SlotOf(last, Hash(moved.id))].position = position;
    entries_[position] = std::move(moved);
  }
  entries_.pop_back();
  return old;
}

// The slot is free now; slots after it whose probe run passes it move back, so that every run
// stays unbroken.
void ObjectTable::EraseSlot(size_t slot) {
  const size_t mask = index_.size() - 1;
  size_t hole = slot;
  for (size_t next = (hole + 1) & mask; index_[next].position != kFree; next = (next + 1) & mask) {
    const size_t home = index_[next].hash & mask;
    // The slot may fill the hole when its home does not lie cyclically in (hole, next].
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    index_[hole] = index_[next];
    hole = next;
  }
  index_[hole].position = kFree;
}

// The index is at most five eighths full, so probe runs stay short; it rehashes from the hashes
// it keeps. The entries grow by their own doubling.
void ObjectTable::GrowIfFull() {
  if ((entries_.size() + 1) * 8 <= index_.size() * 5) return;
  if (entries_.size() >= kFree - 1) throw std::length_error("too many objects");
  std::vector<Slot> old(std::max<size_t>(index_.size() * 2, 16), Slot{kFree, 0});
  old.swap(index_);
  const size_t mask = index_.size() - 1;
  for (const Slot& entry : old) {
    if (entry.position == kFree) continue;
    size_t slot = entry.hash & mask;
    while (index_[slot].position != kFree) slot = (slot + 1) & mask;
    index_[slot] = entry;
  }
}

}  // namespace Dml
