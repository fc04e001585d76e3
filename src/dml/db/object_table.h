// Dml::ObjectTable: the objects of an in-memory store by id, in one open-addressed array (linear
// probing, deletion by backward shift): a lookup is one short probe run and an entry costs no
// allocation of its own. The hash is seeded once per process, so ids that callers choose cannot be
// lined up into one long run. The order of ForEach is unspecified; it also counts the composites.
#ifndef VELRUN_DML_DB_OBJECT_TABLE_H_
#define VELRUN_DML_DB_OBJECT_TABLE_H_

#include <cstddef>
#include <vector>

#include "common/guid.h"
#include "dml/stores/object_store.h"

namespace Dml {

class ObjectTable {
 public:
  struct Entry {
    Common::Guid id;
    ObjectPtr object;  // empty in a free slot
  };

  size_t size() const { return size_; }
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
    for (const Entry& entry : slots_) {
      if (entry.object != nullptr) visit(entry);
    }
  }

 private:
  size_t Home(const Common::Guid& id) const;
  // The slot of `id`, or of the free slot that ends its probe run.
  size_t Probe(const Common::Guid& id) const;
  void Fill(size_t slot, const Common::Guid& id, ObjectPtr object);
  void Erase(size_t slot);
  void GrowIfFull();

  std::vector<Entry> slots_;  // a power of two long, or empty
  size_t size_ = 0;
  size_t composites_ = 0;
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_OBJECT_TABLE_H_
