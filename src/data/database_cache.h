// A pool of idle connections over a borrowed database: Open reuses the connection given back last,
// else opens a new one; a handed-out connection returns to the pool when its proxy goes.
//
// A connection given back inside a transaction is rolled back first, so the next user neither fails
// to begin nor commits abandoned writes; a closed one, or one that cannot be rolled back, is
// dropped. Open and the return of connections may run on any threads. The cache must outlive every
// proxy it handed out, and its target the cache.
#ifndef VELRUN_DATA_DATABASE_CACHE_H_
#define VELRUN_DATA_DATABASE_CACHE_H_

#include <deque>
#include <memory>

#include "common/sync.h"
#include "data/delegating.h"

namespace Data {

class DatabaseCache : public DelegatingDatabase {
 public:
  explicit DatabaseCache(Database& target) : DelegatingDatabase(target) {}
  ~DatabaseCache() override;

  // A proxy for a pooled or newly opened connection, owned by the caller. Opening failures of the
  // target propagate.
  std::unique_ptr<Connection> Open() override;

  // Idle connections in the pool.
  size_t IdleCount();

  // Stands for one pooled connection and gives it back when destroyed.
  class ConnectionProxy final : public DelegatingConnection {
   public:
    ConnectionProxy(std::shared_ptr<Connection> pooled, DatabaseCache& cache)
        : DelegatingConnection(*pooled), pooled_(std::move(pooled)), cache_(cache) {}
    ~ConnectionProxy() override;

   private:
    std::shared_ptr<Connection> pooled_;
    DatabaseCache& cache_;
  };

 private:
  void GiveBack(std::shared_ptr<Connection> connection);

  Common::CriticalSection lock_;
  std::deque<std::shared_ptr<Connection>> pool_;  // guarded by lock_; the back was returned last
};

}  // namespace Data

#endif  // VELRUN_DATA_DATABASE_CACHE_H_
