// The wrapper of a composite store's common store: an update that makes an object match the pattern
// of a definition store removes it from the common store (under its new key, when the update changed
// it) and reports it as gone (after-image empty), so that the composite can create it where it now
// belongs. Every other call is forwarded.
#ifndef VELRUN_DML_STORES_COMMON_STORE_WRAPPER_H_
#define VELRUN_DML_STORES_COMMON_STORE_WRAPPER_H_

#include <memory>

#include "dml/stores/composite_results.h"
#include "dml/stores/decorating_store.h"

namespace Dml {

class CommonStoreWrapper : public BaseDecoratingObjectStore {
 public:
  // `patterns`: the patterns of the definition stores, in definition order.
  CommonStoreWrapper(std::unique_ptr<ObjectStore> inner, PatternList patterns)
      : BaseDecoratingObjectStore(std::move(inner)), patterns_(std::move(patterns)) {}

 protected:
  std::unique_ptr<ObjectStoreTransaction> DecorateTransaction(std::unique_ptr<ObjectStoreTransaction> inner) override;

 private:
  const PatternList patterns_;
};

class CommonStoreTransactionWrapper : public DelegatingObjectStoreTransaction {
 public:
  CommonStoreTransactionWrapper(std::unique_ptr<ObjectStoreTransaction> inner, PatternList patterns)
      : DelegatingObjectStoreTransaction(std::move(inner)), patterns_(std::move(patterns)) {}

  // The inner update, then, when the updated object matches a definition pattern, the inner delete
  // of the updated object (unreported). `result` must not be empty.
  std::shared_ptr<Async::Job> UpdateObject(const Por::View::Unit& object, const Por::View::Unit& patch,
                                           const ModificationResultPtr& result, Async::ActionHandler& handler) override;

  // The inner update with `result` behind a patterns-aware result: `*matched` receives the updated
  // object when it matches a definition pattern.
  virtual std::shared_ptr<Async::Job> UpdateAndMatchPatterns(const Por::View::Unit& object,
                                                             const Por::View::Unit& patch,
                                                             const ModificationResultPtr& result, ObjectPtr* matched,
                                                             Async::ActionHandler& handler);

 private:
  const PatternList patterns_;
};

}  // namespace Dml

#endif  // VELRUN_DML_STORES_COMMON_STORE_WRAPPER_H_
