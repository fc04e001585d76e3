// Dml::WriteCacheBoost: widens a connection's page cache while one transaction writes many objects,
// so that the index pages its inserts touch stay in memory instead of being spilled to the WAL and
// read back; the connection's own cache size is put back when the transaction ends. Inside a
// Dml::LongWriteScope the widened cache outlives the transaction: the store's next transactions
// find it widened, and the first one to end outside every scope puts it back.
#ifndef VELRUN_DML_DB_WRITE_CACHE_BOOST_H_
#define VELRUN_DML_DB_WRITE_CACHE_BOOST_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "data/database.h"

namespace Dml {

// What a store's transactions hand on to each other: the cache size to put back while a widened
// cache outlives the transaction that widened it (empty when the cache is the connection's own).
class KeptWriteCache {
 public:
  std::string Get() const;
  void Set(std::string previous);

 private:
  mutable std::mutex lock_;
  std::string previous_;
};

class WriteCacheBoost {
 public:
  // The write that widens the cache, and the widened cache in KiB (64 MiB; SQLite fills it only with
  // the pages it reads, so a smaller file takes no more than itself).
  static constexpr uint32_t kWrites = 256;
  static constexpr int64_t kCacheKiB = 65536;

  // `kept` is the store's (one transaction at a time); null gives the transaction one of its own.
  explicit WriteCacheBoost(std::shared_ptr<KeptWriteCache> kept = nullptr);

  // Counts one write; the kWrites-th widens the cache unless it is as large already. Errors are
  // traced and leave the cache as it was.
  void CountWrite(Data::Connection& connection);
  // Widens the cache now (as the kWrites-th write would): before one statement writes many rows.
  void Widen(Data::Connection& connection);
  // At the transaction's end: puts the connection's cache size back when it was widened, unless a
  // LongWriteScope stands on this thread.
  void End(Data::Connection& connection) noexcept;
  bool Widened() const { return !kept_->Get().empty(); }

 private:
  uint32_t writes_ = 0;
  const std::shared_ptr<KeptWriteCache> kept_;
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_WRITE_CACHE_BOOST_H_
