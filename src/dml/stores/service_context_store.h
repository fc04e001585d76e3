// Dml::ServiceContextObjectStore: the innermost decorator of a core's stack, right over the base
// store. It carries the caller's service context into the base store: the writes, reads, selects by
// key and Commit reach the base store while the calling thread acts as the external caller it
// serves (its external token, when it has one), and their completions reach the caller inside the
// thread environment of the thread that made the call. BeginIteration and Rollback pass through
// plainly. Work the base store goes on with after the call has returned does not act as the caller.
#ifndef VELRUN_DML_STORES_SERVICE_CONTEXT_STORE_H_
#define VELRUN_DML_STORES_SERVICE_CONTEXT_STORE_H_

#include <memory>

#include "dml/stores/decorating_store.h"

namespace Dml {

class ServiceContextObjectStore : public BaseDecoratingObjectStore {
 public:
  explicit ServiceContextObjectStore(std::unique_ptr<ObjectStore> inner)
      : BaseDecoratingObjectStore(std::move(inner)) {}

 protected:
  std::unique_ptr<ObjectStoreTransaction> DecorateTransaction(std::unique_ptr<ObjectStoreTransaction> inner) override;
};

// A wrapped call whose thread cannot act as its external token throws Common::Error 0xB70013
// before the inner transaction is called; the caller's handler is not called.
class ServiceContextTransaction : public DelegatingObjectStoreTransaction {
 public:
  explicit ServiceContextTransaction(std::unique_ptr<ObjectStoreTransaction> inner)
      : DelegatingObjectStoreTransaction(std::move(inner)) {}

  std::shared_ptr<Async::Job> CreateObject(const Por::View::Unit& object, const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> UpdateObject(const Por::View::Unit& object, const Por::View::Unit& patch,
                                           const ModificationResultPtr& result, Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> DeleteObject(const Por::View::Unit& object, const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> ReadCount(const ReportSpecification& request, ObjectConsumer& consumer,
                                        Async::ActionHandler& handler) const override;
  std::shared_ptr<Async::Job> ReadObjects(const ReportSpecification& request, ObjectConsumer& consumer,
                                          Async::ActionHandler& handler) const override;
  std::shared_ptr<Async::Job> SelectObjectByKey(const Por::View::Unit& key, ObjectConsumer& consumer,
                                                Async::ActionHandler& handler) const override;
  std::shared_ptr<Async::Job> Commit(Async::ActionHandler& handler) override;
};

}  // namespace Dml

#endif  // VELRUN_DML_STORES_SERVICE_CONTEXT_STORE_H_
