// Dml::ObjectTable: the objects of an in-memory store by id. The entries sit densely in one array
// in the order they came (a removal moves the last entry into the hole), so a scan walks them, and
// the objects they point to, much as they were made; an open-addressed index (linear probing,
// deletion by backward shift) of positions and hashes finds an id in one short probe run. The hash
// is seeded once per process, so ids that callers choose cannot be lined up into one long run.
// ForEach visits in the entries' order; the table also counts the composites.
#ifndef VELRUN_DML_DB_OBJECT_TABLE_H_
#define VELRUN_DML_DB_OBJECT_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/guid.h"
#include "dml/stores/object_store.h"

namespace Dml {

class ObjectTable {
 public:
  struct Entry {
    Common::Guid id;
    ObjectPtr object;  // never empty
  };

  size_t size() const { return entries_.size(); }
  // How many of the objects are composites.
  size_t CountComposites() const { return composites_; }

  // The object stored under `id`, or null.
  const ObjectPtr* Find(const Common::Guid& id) const;
  // Stores `object` (not empty) unless `id` is taken; false when it is.
  bool Insert(const Common::Guid& id, ObjectPtr object);
  // Stores `object` under `id`, or removes the entry when it is empty; returns what was there.
  // Only a new entry may allocate (and throw): the table never shrinks, so putting back an entry
  // that a removal took does not.
  ObjectPtr Put(const Common::Guid& id, ObjectPtr object);
  void Clear();

  template <class Visit>
  void ForEach(Visit&& visit) const {
    for (const Entry& entry : entries_) visit(entry);
  }

 private:
  // An index slot: the entry's position and the low half of its id's hash (whose low bits give
  // the home slot); position kFree marks a free slot.
  struct Slot {
    uint32_t position;
    uint32_t hash;
  };
  static constexpr uint32_t kFree = UINT32_MAX;

  static uint32_t Hash(const Common::Guid& id);
  // The slot of `id`, or the free slot that ends its probe run.
  size_t Probe(const Common::Guid& id, uint32_t hash) const;
  // The slot that holds `position`.
  size_t SlotOf(uint32_t position, uint32_t hash) const;
  void Append(size_t slot, uint32_t hash, const Common::Guid& id, ObjectPtr object);
  ObjectPtr Remove(size_t slot);
  void EraseSlot(size_t slot);
  void GrowIfFull();

  std::vector<Entry> entries_;
  std::vector<Slot> index_;  // a power of two long, or empty
  size_t composites_ = 0;
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_OBJECT_TABLE_H_
