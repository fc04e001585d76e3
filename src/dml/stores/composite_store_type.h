// The composite store type that a store descriptor with store definitions selects (one registering
// store per definition, then the common store), and the choice between it and the base type.
#ifndef VELRUN_DML_STORES_COMPOSITE_STORE_TYPE_H_
#define VELRUN_DML_STORES_COMPOSITE_STORE_TYPE_H_

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dml/stores/object_store.h"
#include "dml/stores/object_store_type.h"
#include "dml/stores/store_definition.h"
#include "por/unit_factory.h"

namespace Dml {

class CompositeObjectStoreType : public ObjectStoreType {
 public:
  // Definitions in the order of their texts; texts that give the same definition (identical, or with
  // their pairs in another order) make one store. Two definitions of one name with other content
  // throw 0xFC0034.
  CompositeObjectStoreType(std::unique_ptr<ObjectStoreType> base, const std::set<Common::WString>& definitions);

  // A definition store may not take the caller's name (0xFC0034): their tables would be shared.
  std::unique_ptr<ObjectStore> CreateStore(Por::Construction::UnitFactory& factory, const PatternFactory& patterns,
                                           const std::string& name) const override;

  const std::vector<StoreDefinition>& GetDefinitions() const { return definitions_; }

 private:
  const std::unique_ptr<ObjectStoreType> base_;
  std::vector<StoreDefinition> definitions_;
};

// The base type itself for a descriptor without definitions or of a "postgresql://" or
// "external-sql://" scheme, else the composite type over it.
std::unique_ptr<ObjectStoreType> MakeObjectStoreType(const Common::WString& descriptor,
                                                     std::unique_ptr<ObjectStoreType> base);

}  // namespace Dml

#endif  // VELRUN_DML_STORES_COMPOSITE_STORE_TYPE_H_
