// The two cache structures of a write-back caching store: the store cache, shared by all of the
// store's transactions, and the cache of one transaction over it. A transaction's Find copies a
// record that only the store cache holds into its private part, so a transaction changes only its
// own copies; the store cache sees them only through the transaction's Commit.
#ifndef VELRUN_DML_STORES_PER_TRANSACTION_CACHE_H_
#define VELRUN_DML_STORES_PER_TRANSACTION_CACHE_H_

#include <memory>

#include "dml/stores/caching_rules.h"
#include "dml/stores/migrating_cache.h"

namespace Dml {
namespace Impl {

// A thread-safe cache over a migrating cache whose first part is unbounded and whose second part
// keeps the `capacity` most recently released records.
ObjectCachePtr MakeStoreCache(uint32_t capacity, Por::Construction::UnitFactory& factory);

// A migrating cache whose first part is a new thread-safe unbounded cache private to the
// transaction and whose second part is the store cache.
class PerTransactionCache : public MigratingCache {
 public:
  PerTransactionCache(ObjectCachePtr store_cache, Por::Construction::UnitFactory& factory);

  // Sorts the private records (in id order; records only the store cache holds are not visited)
  // and runs the commit job over the inner transaction, which must outlive the job (see
  // CommitCacheJob); a failure to prepare it reaches the handler.
  std::shared_ptr<Async::Job> Commit(const std::shared_ptr<const CachingRules>& rules, ObjectStoreTransaction& inner,
                                     Async::ActionHandler& handler);

 private:
  Por::Construction::UnitFactory& factory_;
};

}  // namespace Impl
}  // namespace Dml

#endif  // VELRUN_DML_STORES_PER_TRANSACTION_CACHE_H_
