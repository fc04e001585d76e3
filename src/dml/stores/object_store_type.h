// Dml::ObjectStoreType: the factory of one kind of object store, as a core's store descriptor
// selects it. Failures are thrown as Common::Error.
#ifndef VELRUN_DML_STORES_OBJECT_STORE_TYPE_H_
#define VELRUN_DML_STORES_OBJECT_STORE_TYPE_H_

#include <memory>
#include <string>

#include "dml/client/options/pattern_factory.h"
#include "dml/stores/object_store.h"
#include "por/unit_factory.h"

namespace Dml {

class ObjectStoreType : public Common::NonCopyable {
 public:
  // A new store; both factories must outlive it. `prefix` names the store's tables where it has any.
  virtual std::unique_ptr<ObjectStore> CreateStore(Por::Construction::UnitFactory& unit_factory,
                                                   const PatternFactory& pattern_factory,
                                                   const std::string& prefix) const = 0;
};

}  // namespace Dml

#endif  // VELRUN_DML_STORES_OBJECT_STORE_TYPE_H_
