// The bases of every store decorator: a store that owns the store below it and wraps each of its
// transactions, and a transaction that forwards every operation, unchanged and with the same
// handler, to the transaction below it (owned or borrowed). Decorators override only what they
// change.
#ifndef VELRUN_DML_STORES_DECORATING_STORE_H_
#define VELRUN_DML_STORES_DECORATING_STORE_H_

#include <memory>

#include "async/action.h"
#include "dml/stores/object_store.h"

namespace Dml {

class BaseDecoratingObjectStore : public ObjectStore {
 public:
  explicit BaseDecoratingObjectStore(std::unique_ptr<ObjectStore> inner);

  // Begins the inner transaction, then hands it to DecorateTransaction and stores the result in
  // `out`; a failure of the inner begin reaches the handler and leaves `out` as it was.
  std::shared_ptr<Async::Job> BeginTransaction(std::unique_ptr<ObjectStoreTransaction>& out,
                                               Async::ActionHandler& handler) override;

 protected:
  virtual std::unique_ptr<ObjectStoreTransaction> DecorateTransaction(
      std::unique_ptr<ObjectStoreTransaction> inner) = 0;

  ObjectStore& GetInnerStore() const { return *inner_; }

 private:
  std::unique_ptr<ObjectStore> owned_;
  ObjectStore* inner_;
};

class DelegatingObjectStoreTransaction : public ObjectStoreTransaction {
 public:
  explicit DelegatingObjectStoreTransaction(std::unique_ptr<ObjectStoreTransaction> inner);
  // Borrows `inner`, which must outlive this transaction.
  explicit DelegatingObjectStoreTransaction(ObjectStoreTransaction& inner);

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
  std::shared_ptr<Async::Job> BeginIteration(const ReportSpecification& request, std::unique_ptr<ObjectIterator>& out,
                                             Async::ActionHandler& handler) const override;
  std::shared_ptr<Async::Job> SelectObjectByKey(const Por::View::Unit& key, ObjectConsumer& consumer,
                                                Async::ActionHandler& handler) const override;
  std::shared_ptr<Async::Job> Commit(Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Rollback(Async::ActionHandler& handler) override;

 protected:
  ObjectStoreTransaction& GetInner() const { return *inner_; }

  // Actions for queued writes: each calls the write on the transaction GetInner gives now, with the
  // borrowed units and the result pointer.
  std::unique_ptr<Async::Action> MakeCreateAction(const Por::View::Unit& object, ModificationResultPtr result) const;
  std::unique_ptr<Async::Action> MakeUpdateAction(const Por::View::Unit& object, const Por::View::Unit& patch,
                                                  ModificationResultPtr result) const;
  std::unique_ptr<Async::Action> MakeDeleteAction(const Por::View::Unit& object, ModificationResultPtr result) const;

 private:
  std::unique_ptr<ObjectStoreTransaction> owned_;
  ObjectStoreTransaction* inner_;
};

}  // namespace Dml

#endif  // VELRUN_DML_STORES_DECORATING_STORE_H_
