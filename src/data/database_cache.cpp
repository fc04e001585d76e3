#include "data/database_cache.h"

#include <sqlite3.h>

#include "common/trace.h"
#include "data/run_sync.h"

namespace Data {
namespace {

// Whether a connection given back may serve the next user; one left inside a transaction is
// rolled back first. Never throws.
bool ReadyForReuse(Connection& connection) {
  sqlite3* handle = connection.NativeHandle();
  if (handle == nullptr) return false;
  if (sqlite3_get_autocommit(handle) != 0) return true;
  const Common::Error error = RunSync([&](Async::ActionHandler& handler) { return connection.Rollback(handler); });
  if (error) {
    Common::TraceError(3, error);
    return false;
  }
  return sqlite3_get_autocommit(handle) != 0;
}

}  // namespace

DatabaseCache::~DatabaseCache() {
  Common::CriticalSection::ScopedLock hold(&lock_);
  pool_.clear();
}

std::unique_ptr<Connection> DatabaseCache::Open() {
  std::shared_ptr<Connection> connection;
  {
    Common::CriticalSection::ScopedLock hold(&lock_);
    if (!pool_.empty()) {
      connection = std::move(pool_.back());
      pool_.pop_back();
    }
  }
  if (connection == nullptr) connection = std::shared_ptr<Connection>(Target().Open());
  return std::make_unique<ConnectionProxy>(std::move(connection), *this);
}

size_t DatabaseCache::IdleCount() {
  Common::CriticalSection::ScopedLock hold(&lock_);
  return pool_.size();
}

void DatabaseCache::GiveBack(std::shared_ptr<Connection> connection) {
  if (!ReadyForReuse(*connection)) return;
  Common::CriticalSection::ScopedLock hold(&lock_);
  pool_.push_back(std::move(connection));
}

DatabaseCache::ConnectionProxy::~ConnectionProxy() { cache_.GiveBack(std::move(pooled_)); }

}  // namespace Data
