// Dml::ConstraintsRelaxingObjectStore: lets reads whose patterns carry constraint traits that the
// stores below do not understand ("Or", "IncludedInArray" in a core) reach them anyway. Such traits
// are removed from the pattern, at any depth, before the read goes down, and what comes back is
// matched against the request's own pattern, so the caller sees only the objects it asked for; the
// request's offset and limit then apply to what the filter lets through. A count over a relaxed
// pattern counts the objects the same filtered read delivers and answers one counter object made
// from the request's template. Requests without such traits, writes, iterations and selects by key
// pass through untouched.
#ifndef VELRUN_DML_STORES_CONSTRAINTS_RELAXING_STORE_H_
#define VELRUN_DML_STORES_CONSTRAINTS_RELAXING_STORE_H_

#include <memory>
#include <vector>

#include "dml/stores/decorating_store.h"

namespace Dml {

class ConstraintsRelaxingObjectStore : public BaseDecoratingObjectStore {
 public:
  ConstraintsRelaxingObjectStore(std::unique_ptr<ObjectStore> inner, std::vector<Por::NameRef> names)
      : BaseDecoratingObjectStore(std::move(inner)), names_(std::move(names)) {}

 protected:
  std::unique_ptr<ObjectStoreTransaction> DecorateTransaction(std::unique_ptr<ObjectStoreTransaction> inner) override;

 private:
  const std::vector<Por::NameRef> names_;
};

}  // namespace Dml

#endif  // VELRUN_DML_STORES_CONSTRAINTS_RELAXING_STORE_H_
