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

  // A definition store may not take the caller's name, or share a table with the caller's store
  // (0xFC0034).
  std::unique_ptr<ObjectStore> CreateStore(Por::Construction::UnitFactory& factory, const PatternFactory& patterns,
                                           const std::string& name) const override;

  const std::vector<StoreDefinition>& GetDefinitions() const { return definitions_; }

  // The definitions of the texts, checked (see CheckStoreDescriptor); same definitions made one.
  static std::vector<StoreDefinition> ReadStoreDefinitions(const std::set<Common::WString>& texts);

 private:
  const std::unique_ptr<ObjectStoreType> base_;
  std::vector<StoreDefinition> definitions_;
};

// Checks a descriptor before anything is opened or made; throws 0xFC0034:
// - "DML: Store descriptor '{0}' names no file." for a scheme other than "in-memory://" without a
//   path;
// - "DML: Parameter '{0}' of store definition '{1}' is invalid." naming "StoreName" (empty, not a
//   plain SQLite identifier, beginning with "sqlite_", making a table of the file's own such as
//   "Builtin" or "Indexed" do, or sharing a table, index or view with another definition's store or
//   the common store of a core, the empty name, names compared as SQLite does: "a" and "A", "X" and
//   "XIndexed"), "StorePattern" (a text that builds no unit) or "StoreRegistryConfiguration"
//   (malformed), with the cause;
// - "DML: Store name '{0}' is taken by another store of the composite store." for two definitions
//   of one name with other content.
void CheckStoreDescriptor(const Common::WString& descriptor);

// The base type itself for a descriptor without definitions or of a "postgresql://" or
// "external-sql://" scheme, else the composite type over it.
std::unique_ptr<ObjectStoreType> MakeObjectStoreType(const Common::WString& descriptor,
                                                     std::unique_ptr<ObjectStoreType> base);

}  // namespace Dml

#endif  // VELRUN_DML_STORES_COMPOSITE_STORE_TYPE_H_
