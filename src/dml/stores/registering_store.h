// Dml::RegisteringObjectStore: the decorator around each component store of a composite store.
// It gives the component
//   - admission: a create reaches the component only when the object matches the store pattern;
//     other objects are dropped with success, reported as neither before nor after;
//   - moving out: an update whose result no longer matches the pattern deletes the object from the
//     component and reports an empty after-state, from which the composite store learns that the
//     object belongs elsewhere;
//   - read pruning: every object written is registered with the store's persistent registry in the
//     same transaction, and a read that the registry rules out yields nothing without reaching the
//     component (a count then gives 0);
//   - the registry record, kept among the component's objects, is not the caller's: reads leave it
//     out, a select of its key finds nothing, and an update or delete of it fails as for a missing
//     object;
//   - error naming: failures of the component's create, update, move-out delete, reads and commit,
//     and of the registry, reach the caller as 0xFC0033 "DML: An error occurred in custom store
//     '<name>'." with the failure as cause. DeleteObject, SelectObjectByKey, Rollback and the
//     iterators the component hands out pass their errors unchanged.
//
// Construction loads the registry in a transaction of its own and blocks until the component has
// answered; a failed load leaves the store usable, without pruning until a later transaction has
// loaded the registry. The component must admit one transaction at a time.
#ifndef VELRUN_DML_STORES_REGISTERING_STORE_H_
#define VELRUN_DML_STORES_REGISTERING_STORE_H_

#include <memory>
#include <string>

#include "dml/stores/decorating_store.h"
#include "dml/stores/persistent_registry.h"
#include "dml/stores/store_definition.h"

namespace Dml {

class RegisteringObjectStore final : public BaseDecoratingObjectStore {
 public:
  // An empty pattern admits every object; an empty maker gives a store without pruning. The
  // factory is borrowed and must outlive the store.
  RegisteringObjectStore(std::unique_ptr<ObjectStore> component, const std::string& name, ObjectPtr pattern,
                         RegistryMaker registry_maker, Por::Construction::UnitFactory& factory);

  const Common::WString& GetName() const { return name_; }
  const PersistentObjectRegistry& GetRegistry() const { return registry_; }

 protected:
  std::unique_ptr<ObjectStoreTransaction> DecorateTransaction(std::unique_ptr<ObjectStoreTransaction> inner) override;

 private:
  const Common::WString name_;
  const ObjectPtr pattern_;
  PersistentObjectRegistry registry_;
};

std::unique_ptr<BaseDecoratingObjectStore> MakeRegisteringObjectStore(std::unique_ptr<ObjectStore> component,
                                                                      const std::string& name, ObjectPtr pattern,
                                                                      RegistryMaker registry_maker,
                                                                      Por::Construction::UnitFactory& factory);
// The store of a definition: its name, a pattern of its own (GetPattern) and registries of its
// configuration (CreateRegistry, also when the registry is loaded afresh).
std::unique_ptr<BaseDecoratingObjectStore> MakeRegisteringObjectStore(std::unique_ptr<ObjectStore> component,
                                                                      const StoreDefinition& definition,
                                                                      Por::Construction::UnitFactory& factory);

}  // namespace Dml

#endif  // VELRUN_DML_STORES_REGISTERING_STORE_H_
