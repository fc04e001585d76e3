#include "dml/stores/common_store_wrapper.h"

#include "async/job_blocks.h"
#include "async/journal.h"
#include "async/semaphore.h"
#include "dml/object_key.h"

namespace Dml {

std::unique_ptr<ObjectStoreTransaction> CommonStoreWrapper::DecorateTransaction(
    std::unique_ptr<ObjectStoreTransaction> inner) {
  return std::make_unique<CommonStoreTransactionWrapper>(std::move(inner), patterns_);
}

std::shared_ptr<Async::Job> CommonStoreTransactionWrapper::UpdateAndMatchPatterns(const Por::View::Unit& object,
                                                                                  const Por::View::Unit& patch,
                                                                                  const ModificationResultPtr& result,
                                                                                  ObjectPtr* matched,
                                                                                  Async::ActionHandler& handler) {
  auto aware = std::make_shared<PatternsAwareModificationResult>(result, patterns_, matched);
  return GetInner().UpdateObject(object, patch, aware, handler);
}

std::shared_ptr<Async::Job> CommonStoreTransactionWrapper::UpdateObject(const Por::View::Unit& object,
                                                                        const Por::View::Unit& patch,
                                                                        const ModificationResultPtr& result,
                                                                        Async::ActionHandler& handler) {
  // The updated object lives as long as the steps that read and write it. It is deleted by its own
  // key: an update that changed the key has moved it away from the one the caller gave.
  auto matched = std::make_shared<ObjectPtr>();
  Async::Journal journal;
  journal.Append(Async::ActionAdaptor::Make([this, &object, &patch, result, matched](Async::ActionHandler& h) {
    return UpdateAndMatchPatterns(object, patch, result, matched.get(), h);
  }));
  journal.AddConditionalStep([matched] { return *matched != nullptr; },
                             Async::ActionAdaptor::Make([this, matched](Async::ActionHandler& h) {
                               return GetInner().DeleteObject(GetObjectKey(**matched), nullptr, h);
                             }));
  return journal.Execute(handler);
}

}  // namespace Dml
