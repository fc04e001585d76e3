// Operation definitions carried out: a definition unit (one change of a Dml store, or a batch of
// them, as it travels between processes) turned into the store operations that make the change.
//
// A definition carries the trait "Is" = "Dml::Operation::Definition" and "Is" = its type name:
//   "Dml::Operation::CreateObject"     "Object"                 create
//   "Dml::Operation::UpdateObject"     "Patch", "Key"           update of the object with the key
//   "Dml::Operation::UpdateByPattern"  "Pattern", "Patch"       update of every object selected
//   "Dml::Operation::DeleteObject"     "Key"                    delete
//   "Dml::Operation::DeleteByPattern"  "Pattern", "Options"?    delete of every object selected
//   "Dml::Operation::BatchOperation"   "Operations"?            each element of the array, in order
// The operations borrow the units of the definition, which must outlive them; the pattern
// operations copy their pattern and options.
#ifndef VELRUN_DML_CLIENT_OPERATIONS_OPERATIONS_ENUMERATOR_H_
#define VELRUN_DML_CLIENT_OPERATIONS_OPERATIONS_ENUMERATOR_H_

#include <vector>

#include "dml/stores/store_operations.h"
#include "por/unit_factory.h"

namespace Dml {
namespace Operation {

// The store operations of the definition, in definition order, batches expanded in place (they
// nest). Dml error 0xFC0001 "Unknown operation definition" for a unit of no known type, 0xFC0001
// "Cannot find operation argument!" for a missing "Object", "Key", "Patch" or "Pattern".
std::vector<StoreOperationPtr> Apply(const Por::View::Unit& definition, Por::Construction::UnitFactory& factory);

class OperationsEnumerator : public Por::ItemProcessor<const Por::View::Unit> {
 public:
  explicit OperationsEnumerator(Por::Construction::UnitFactory& factory) : factory_(factory) {}

  // Appends the operations of one definition; false, so that array elements are all visited.
  bool Process(const Por::View::Unit& definition) override;
  std::vector<StoreOperationPtr> Release() { return std::move(operations_); }

 private:
  Por::Construction::UnitFactory& factory_;
  std::vector<StoreOperationPtr> operations_;
};

namespace Impl {

// The unit is an operation definition.
bool HasIsTrait(const Por::View::Unit& unit);
// The unit carries "Is" = `type`.
bool IsOperation(const Por::View::Unit& unit, const Common::WString& type);
// The named property of the definition; a missing one throws "Cannot find operation argument!".
const Por::View::Unit& GetArgument(const Por::View::Unit& definition, const Por::NameRef& name);
// Null when missing.
const Por::View::Unit* FindArgument(const Por::View::Unit& definition, const Por::NameRef& name);

}  // namespace Impl
}  // namespace Operation
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_OPERATIONS_OPERATIONS_ENUMERATOR_H_
