#include "dml/db/write_cache_boost.h"

#include "common/trace.h"
#include "data/command.h"
#include "dml/db/sql_statements.h"
#include "dml/long_write_scope.h"

namespace Dml {
namespace {

// The cache size in KiB of a "PRAGMA cache_size" value: pages when positive, KiB when negative.
int64_t CacheKiB(int64_t value, int64_t page_size) { return value < 0 ? -value : value * page_size / 1024; }

}  // namespace

std::string KeptWriteCache::Get() const {
  std::lock_guard<std::mutex> hold(lock_);
  return previous_;
}

void KeptWriteCache::Set(std::string previous) {
  std::lock_guard<std::mutex> hold(lock_);
  previous_ = std::move(previous);
}

WriteCacheBoost::WriteCacheBoost(std::shared_ptr<KeptWriteCache> kept)
    : kept_(kept != nullptr ? std::move(kept) : std::make_shared<KeptWriteCache>()) {}

void WriteCacheBoost::CountWrite(Data::Connection& connection) {
  if (++writes_ == kWrites) Widen(connection);
}

void WriteCacheBoost::Widen(Data::Connection& connection) {
  if (Widened()) return;
  try {
    const int64_t size = QueryNumber(connection, "PRAGMA cache_size");
    if (CacheKiB(size, QueryNumber(connection, "PRAGMA page_size")) >= kCacheKiB) return;
    ExecuteSql(connection, "PRAGMA cache_size = " + std::to_string(-kCacheKiB));
    kept_->Set(std::to_string(size));
  } catch (const Common::Error& error) {
    Common::TraceError(3, error);
  }
}

void WriteCacheBoost::End(Data::Connection& connection) noexcept {
  if (LongWriteScope::Active()) return;
  const std::string previous = kept_->Get();
  if (previous.empty()) return;
  ExecuteSqlIgnoringErrors(connection, "PRAGMA cache_size = " + previous);
  kept_->Set({});
}

}  // namespace Dml
