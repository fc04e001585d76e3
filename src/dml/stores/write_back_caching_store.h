// Dml::WriteBackCachingObjectStore: a store decorator that keeps the objects its caching rules
// select in memory instead of passing every change to the store below at once. Each transaction
// works on a cache of its own over the store cache shared by all transactions:
// - creating a cacheable object, and updating, deleting or selecting an object already cached, work
//   on the transaction's cache only and complete inside the call;
// - objects the store below hands back by key or as the result of an update are cached when the
//   rules select them;
// - reads merge the cached objects that answer the request with the answer of the store below, from
//   which every cached object that matches, or that the transaction changed, is left out;
// - the commit writes what the store below must receive, commits it, and then updates the store
//   cache (see write_back_commit.h).
// A Dml core places one over its customised store with the event rules of
// MakeWriteBackCachingObjectStore: its event objects live only in the transaction that makes them.
#ifndef VELRUN_DML_STORES_WRITE_BACK_CACHING_STORE_H_
#define VELRUN_DML_STORES_WRITE_BACK_CACHING_STORE_H_

#include <memory>

#include "dml/stores/caching_rules.h"
#include "dml/stores/decorating_store.h"
#include "dml/stores/object_cache.h"
#include "por/unit_factory.h"

namespace Dml {

class WriteBackCachingObjectStore : public BaseDecoratingObjectStore {
 public:
  // The factory is borrowed: it must outlive the store and its transactions.
  WriteBackCachingObjectStore(std::unique_ptr<ObjectStore> inner, std::shared_ptr<const CachingRules> rules,
                              Por::Construction::UnitFactory& factory);

  const ObjectCachePtr& GetStoreCache() const { return store_cache_; }

 protected:
  std::unique_ptr<ObjectStoreTransaction> DecorateTransaction(std::unique_ptr<ObjectStoreTransaction> inner) override;

 private:
  class Transaction;

  const std::shared_ptr<const CachingRules> rules_;
  Por::Construction::UnitFactory& factory_;
  const ObjectCachePtr store_cache_;
};

// The store of a Dml core: the objects matching `pattern` are cached, never written back, and
// released after commit into a bounded part of capacity 0, so they live only in the transaction
// that makes them; a deletion of one the store below holds still reaches it. An empty pattern
// throws 0xFC0034.
std::unique_ptr<ObjectStore> MakeWriteBackCachingObjectStore(std::unique_ptr<ObjectStore> inner, ObjectPtr pattern,
                                                             Por::Construction::UnitFactory& factory);

}  // namespace Dml

#endif  // VELRUN_DML_STORES_WRITE_BACK_CACHING_STORE_H_
