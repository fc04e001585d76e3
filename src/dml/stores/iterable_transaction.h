// Dml::IterableObjectStoreTransaction: the base of store transactions that derive iteration from
// their reads, and reads from iteration. BeginIteration collects the answer of the request (a select
// by key, a count or a read) into an IterableCollection; ReadCount and ReadObjects iterate and hand
// each object on. Each default is built on the other, so a store overrides BeginIteration, or
// ReadObjects together with ReadCount (which delivers one counter object).
#ifndef VELRUN_DML_STORES_ITERABLE_TRANSACTION_H_
#define VELRUN_DML_STORES_ITERABLE_TRANSACTION_H_

#include "dml/stores/object_store.h"
#include "por/unit_factory.h"

namespace Dml {

class IterableObjectStoreTransaction : public ObjectStoreTransaction {
 public:
  explicit IterableObjectStoreTransaction(Por::Construction::UnitFactory& factory) : factory_(&factory) {}

  std::shared_ptr<Async::Job> ReadCount(const ReportSpecification& request, ObjectConsumer& consumer,
                                        Async::ActionHandler& handler) const override;
  std::shared_ptr<Async::Job> ReadObjects(const ReportSpecification& request, ObjectConsumer& consumer,
                                          Async::ActionHandler& handler) const override;
  // `out` holds the collection at once; when the read has completed it stands on the first object.
  std::shared_ptr<Async::Job> BeginIteration(const ReportSpecification& request, std::unique_ptr<ObjectIterator>& out,
                                             Async::ActionHandler& handler) const override;

  virtual Por::Construction::UnitFactory* GetUnitFactory() const { return factory_; }

 private:
  std::shared_ptr<Async::Job> ReadByIteration(const ReportSpecification& request, ObjectConsumer& consumer,
                                              Async::ActionHandler& handler) const;

  Por::Construction::UnitFactory* factory_;
};

}  // namespace Dml

#endif  // VELRUN_DML_STORES_ITERABLE_TRANSACTION_H_
