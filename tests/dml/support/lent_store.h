// DmlTest::LentStore: lends a store to a decorator or composite that would own it, so that the
// test keeps the store (and looks into it) after the owner has gone.
#ifndef VELRUN_TESTS_DML_SUPPORT_LENT_STORE_H_
#define VELRUN_TESTS_DML_SUPPORT_LENT_STORE_H_

#include <memory>

#include "dml/stores/object_store.h"

namespace DmlTest {

class LentStore final : public Dml::ObjectStore {
 public:
  explicit LentStore(Dml::ObjectStore& store) : store_(store) {}
  std::shared_ptr<Async::Job> BeginTransaction(std::unique_ptr<Dml::ObjectStoreTransaction>& out,
                                               Async::ActionHandler& handler) override {
    return store_.BeginTransaction(out, handler);
  }

 private:
  Dml::ObjectStore& store_;
};

}  // namespace DmlTest

#endif  // VELRUN_TESTS_DML_SUPPORT_LENT_STORE_H_
