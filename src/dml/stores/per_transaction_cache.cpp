#include "dml/stores/per_transaction_cache.h"

#include "dml/dml_error.h"
#include "dml/stores/write_back_commit.h"

namespace Dml {
namespace Impl {

ObjectCachePtr MakeStoreCache(uint32_t capacity, Por::Construction::UnitFactory& factory) {
  return std::make_shared<ThreadSafeCache>(std::make_shared<MigratingCache>(
      std::make_shared<BasicCache>(factory), std::make_shared<LimitedCache>(capacity, factory)));
}

PerTransactionCache::PerTransactionCache(ObjectCachePtr store_cache, Por::Construction::UnitFactory& factory)
    : MigratingCache(std::make_shared<ThreadSafeCache>(std::make_shared<BasicCache>(factory)), std::move(store_cache)),
      factory_(factory) {}

std::shared_ptr<Async::Job> PerTransactionCache::Commit(const std::shared_ptr<const CachingRules>& rules,
                                                        ObjectStoreTransaction& inner, Async::ActionHandler& handler) {
  std::shared_ptr<CommitCacheJob> job;
  try {
    RecordsClassification classification(rules);
    GetFirst()->ForEach(classification);
    job = std::make_shared<CommitCacheJob>(inner, classification.GetLists(), GetSecond(), factory_);
  } catch (...) {
    return Async::CompleteWithResult(CaughtError(), handler);
  }
  return job->Start(handler);
}

}  // namespace Impl
}  // namespace Dml
