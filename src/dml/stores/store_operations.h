// Store operations: one piece of store work (a create, an update, a delete, an update or delete of
// every object a request selects, or a read into a consumer) carried out on a transaction it is
// handed. Operations pass no modification result. Units, patches and factories they borrow must
// stay alive until the operation's job (or the batch running it) has completed; the pattern
// operations copy their request.
#ifndef VELRUN_DML_STORES_STORE_OPERATIONS_H_
#define VELRUN_DML_STORES_STORE_OPERATIONS_H_

#include <memory>

#include "dml/stores/object_store.h"
#include "por/unit_factory.h"

namespace Dml {

class ObjectStoreOperation : public Common::NonCopyable {
 public:
  virtual std::shared_ptr<Async::Job> Execute(ObjectStoreTransaction& transaction, Async::ActionHandler& handler) = 0;
};

using StoreOperationPtr = std::shared_ptr<ObjectStoreOperation>;

namespace StoreOperations {

StoreOperationPtr MakeCreate(const Por::View::Unit& object);
// `object` names the stored object by its key.
StoreOperationPtr MakeUpdate(const Por::View::Unit& object, const Por::View::Unit& patch);
StoreOperationPtr MakeDelete(const Por::View::Unit& object);
// Reads the keys of every object the request selects (all of them before the first change), then
// updates or deletes them one after the other in delivery order; the first failure ends the
// operation. An object without a key fails the read with 0xFC000A.
StoreOperationPtr MakeUpdateByPattern(const ReportSpecification& request, const Por::View::Unit& patch,
                                      Por::Construction::UnitFactory& factory);
StoreOperationPtr MakeDeleteByPattern(const ReportSpecification& request, Por::Construction::UnitFactory& factory);
// Reads what the request asks for (ReadBySpecification) into `consumer`, which the operation owns.
StoreOperationPtr MakeSelectObjectImage(const ReportSpecification& request, std::unique_ptr<ObjectConsumer> consumer);

}  // namespace StoreOperations
}  // namespace Dml

#endif  // VELRUN_DML_STORES_STORE_OPERATIONS_H_
