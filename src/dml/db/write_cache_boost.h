// Dml::WriteCacheBoost: widens a connection's page cache while one transaction writes many objects,
// so that the index pages its inserts touch stay in memory instead of being spilled to the WAL and
// read back; the connection's own cache size is put back before the transaction ends.
#ifndef VELRUN_DML_DB_WRITE_CACHE_BOOST_H_
#define VELRUN_DML_DB_WRITE_CACHE_BOOST_H_

#include <cstdint>
#include <string>

#include "data/database.h"

namespace Dml {

class WriteCacheBoost {
 public:
  // The write that widens the cache, and the widened cache in KiB (64 MiB).
  static constexpr uint32_t kWrites = 256;
  static constexpr int64_t kCacheKiB = 65536;

  // Counts one write; the kWrites-th widens the cache unless it is as large already. Errors are
  // traced and leave the cache as it was.
  void CountWrite(Data::Connection& connection);
  // Puts the connection's cache size back when it was widened.
  void Restore(Data::Connection& connection) noexcept;
  bool Widened() const { return !previous_.empty(); }

 private:
  uint32_t writes_ = 0;
  std::string previous_;  // the cache size to put back, empty when not widened
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_WRITE_CACHE_BOOST_H_
