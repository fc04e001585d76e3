// The composite object store: several component stores behind one store. Writes go to the first
// component that accepts them (definition stores first, the common store last; updates ask the
// common store first and move objects that come to match a definition store); reads, commit and
// rollback go to every component. Component failures are judged per operation by a result
// aggregator, which reports "DML: Composite store operation '{0}' has failed.".
#ifndef VELRUN_DML_STORES_COMPOSITE_STORE_H_
#define VELRUN_DML_STORES_COMPOSITE_STORE_H_

#include <functional>
#include <memory>
#include <vector>

#include "dml/stores/composite_loop.h"
#include "dml/stores/object_store.h"
#include "dml/stores/result_aggregators.h"
#include "por/unit_factory.h"

namespace Dml {

using ComponentList = std::vector<std::shared_ptr<ObjectStore>>;

// A cursor over the component transactions of one operation; entries never opened are skipped.
class TransactionIterator : public Common::NonCopyable {
 public:
  virtual ~TransactionIterator() = default;
  virtual bool HasCurrent() const = 0;
  virtual void Next() = 0;
  virtual ObjectStoreTransaction& Current() const = 0;
};

// First to last (`Reverse` false) or last to first.
std::shared_ptr<TransactionIterator> MakeTransactionCursor(const TransactionList& transactions, bool reverse);

class CompositeObjectStore : public ObjectStore {
 public:
  class Transaction;

  // The factory must outlive the store; the store must outlive its transactions.
  CompositeObjectStore(ComponentList components, Por::Construction::UnitFactory& factory)
      : components_(std::make_shared<const ComponentList>(std::move(components))), factory_(factory) {}

  // Hands out the transaction at once, then opens the components' transactions one after another;
  // a failure ends the opening with that component's error and leaves the later entries empty.
  std::shared_ptr<Async::Job> BeginTransaction(std::unique_ptr<ObjectStoreTransaction>& out,
                                               Async::ActionHandler& handler) override;

  size_t GetComponentCount() const { return components_->size(); }
  Por::Construction::UnitFactory& GetUnitFactory() const { return factory_; }

 private:
  const std::shared_ptr<const ComponentList> components_;
  Por::Construction::UnitFactory& factory_;
};

class CompositeObjectStore::Transaction : public ObjectStoreTransaction {
 public:
  Transaction(const CompositeObjectStore& store, size_t components)
      : store_(store), transactions_(components) {}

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

  // One component's part of Commit (its completion is recorded by Commit's aggregator).
  virtual std::shared_ptr<Async::Job> CommitComponent(ObjectStoreTransaction& component,
                                                      Async::ActionHandler& handler);

  // Entry i: component i's transaction, empty until it has been opened.
  TransactionList& Entries() { return transactions_; }

  struct Move;

 private:
  // The update in place: the common store first; `move` receives an object a component dropped.
  std::shared_ptr<Async::Job> UpdateOrMoveObject(const Por::View::Unit& object, const Por::View::Unit& patch,
                                                 const ModificationResultPtr& result, Move* move,
                                                 Async::ActionHandler& handler);

  const CompositeObjectStore& store_;
  TransactionList transactions_;
};

// Collects component stores in order; Build joins them.
class ObjectStoreBuilder {
 public:
  void AddStore(std::unique_ptr<ObjectStore> store) { components_.push_back(std::move(store)); }
  std::unique_ptr<ObjectStore> Build(Por::Construction::UnitFactory& factory) const {
    return std::make_unique<CompositeObjectStore>(components_, factory);
  }

 private:
  ComponentList components_;
};

}  // namespace Dml

#endif  // VELRUN_DML_STORES_COMPOSITE_STORE_H_
