// DmlTest::NullTransaction: a store transaction whose every call succeeds at once and keeps
// nothing; tests and benchmarks override the calls they script and measure what lies above it.
#ifndef VELRUN_TESTS_DML_SUPPORT_NULL_TRANSACTION_H_
#define VELRUN_TESTS_DML_SUPPORT_NULL_TRANSACTION_H_

#include <memory>

#include "async/action.h"
#include "dml/stores/object_store.h"

namespace DmlTest {

class NullTransaction : public Dml::ObjectStoreTransaction {
 public:
  std::shared_ptr<Async::Job> CreateObject(const Por::View::Unit&, const Dml::ModificationResultPtr&,
                                           Async::ActionHandler& h) override {
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> UpdateObject(const Por::View::Unit&, const Por::View::Unit&,
                                           const Dml::ModificationResultPtr&, Async::ActionHandler& h) override {
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> DeleteObject(const Por::View::Unit&, const Dml::ModificationResultPtr&,
                                           Async::ActionHandler& h) override {
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> ReadCount(const Dml::ReportSpecification&, Dml::ObjectConsumer&,
                                        Async::ActionHandler& h) const override {
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> ReadObjects(const Dml::ReportSpecification&, Dml::ObjectConsumer&,
                                          Async::ActionHandler& h) const override {
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> BeginIteration(const Dml::ReportSpecification&, std::unique_ptr<Dml::ObjectIterator>&,
                                             Async::ActionHandler& h) const override {
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> SelectObjectByKey(const Por::View::Unit&, Dml::ObjectConsumer&,
                                                Async::ActionHandler& h) const override {
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> Commit(Async::ActionHandler& h) override { return Async::CompleteWithSuccess(h); }
  std::shared_ptr<Async::Job> Rollback(Async::ActionHandler& h) override { return Async::CompleteWithSuccess(h); }
};

}  // namespace DmlTest

#endif  // VELRUN_TESTS_DML_SUPPORT_NULL_TRANSACTION_H_
