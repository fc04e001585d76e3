#include "dml/stores/common_store_wrapper.h"

#include "async/job_blocks.h"
#include "async/journal.h"
#include "async/semaphore.h"

namespace Dml {

std::unique_ptr<ObjectStoreTransaction> CommonStoreWrapper::DecorateTransaction(
    std::unique_ptr<ObjectStoreTransaction> inner) {
  return std::make_unique<CommonStoreTransactionWrapper>(std::move(inner), patterns_);
}

std::shared_ptr<Async::Job> CommonStoreTransactionWrapper::UpdateAndMatchPatterns(const Por::View::Unit& object,
                                                                                  const Por::View::Unit& patch,
                                                                                  const ModificationResultPtr& result,
                                                                                  bool* matched,
                                                                                  Async::ActionHandler& handler) {
  auto aware = std::make_shared<PatternsAwareModificationResult>(result, patterns_, matched);
  return GetInner().UpdateObject(object, patch, aware, handler);
}

std::shared_ptr<Async::Job> CommonStoreTransactionWrapper::UpdateObject(const Por::View::Unit& object,
                                                                        const Por::View::Unit& patch,
                                                                        const ModificationResultPtr& result,
                                                                        Async::ActionHandler& handler) {
  // The flag lives as long as the steps that read and write it.
  auto matched = std::make_shared<bool>(false);
  Async::Journal journal;
  journal.Append(Async::ActionAdaptor::Make([this, &object, &patch, result, matched](Async::ActionHandler& h) {
    return UpdateAndMatchPatterns(object, patch, result, matched.get(), h);
  }));
  journal.AddConditionalStep([matched] { return *matched; },
                             Async::ActionAdaptor::Make([this, &object](Async::ActionHandler& h) {
                               return GetInner().DeleteObject(object, nullptr, h);
                             }));
  return journal.Execute(handler);
}

}  // namespace Dml
