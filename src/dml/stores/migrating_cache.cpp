#include "dml/stores/migrating_cache.h"

#include "common/trace.h"

namespace Dml {
namespace Impl {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/stores/migrating_cache.cpp");

}  // namespace

Common::Error MigratingCache::Remove(const Common::Guid& id) {
  first_->Remove(id);
  second_->Remove(id);
  return {};
}

Common::Error MigratingCache::Release(const Common::Guid& id) {
  SingleObjectReader reader;
  if (first_->Find(id, reader)) {
    if (Common::Error failed = second_->Put(reader.GetRecord())) {
      Common::Error error =
          Common::Error::CreateWithAnsiText(VELRUN_TAG(1), 0xFC0001, "MigratingCache. Failed to migrate object.");
      error.SetCause(failed);
      Common::TraceError(1, error);
    }
  }
  return first_->Release(id);
}

bool MigratingCache::Find(const Common::Guid& id, CacheReader& reader) {
  SingleObjectReader found;
  if (!first_->Find(id, found)) {
    if (!second_->Find(id, found)) return false;
    CacheRecordPtr copy = found.GetRecord()->Copy();
    first_->Put(copy);
    reader.Read(copy);
    return true;
  }
  reader.Read(found.GetRecord());
  return true;
}

void MigratingCache::ForEach(CacheReader& reader) {
  FilteringReader filter(reader);
  first_->ForEach(filter);
  second_->ForEach(filter);
}

void MigratingCache::ForEachMatching(const ObjectPtr& pattern, CacheReader& reader) {
  FilteringReader filter(reader);
  first_->ForEachMatching(pattern, filter);
  second_->ForEachMatching(pattern, filter);
}

}  // namespace Impl
}  // namespace Dml
