#include "dml/stores/object_cache.h"

#include <algorithm>

#include "dml/dml_error.h"
#include "dml/object_key.h"
#include "por/util/apply_diff.h"
#include "por/util/copy_unit.h"
#include "por/util/patterns.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/stores/object_cache.cpp");

// The record's image becomes the diff applied to it; on failure the record keeps its image.
Common::Error ApplyToRecord(CacheRecord& record, const Por::View::Unit& diff, Por::Construction::UnitFactory& factory) {
  try {
    record.object = Por::Util::ApplyDiff(*record.object, diff, factory);
    return {};
  } catch (...) {
    return CaughtError();
  }
}

bool Matches(const CacheRecord& record, const Por::View::Unit& pattern) {
  return record.object != nullptr && Por::Util::MatchesPattern(*record.object, pattern);
}

}  // namespace

std::shared_ptr<CacheRecord> CacheRecord::MakeRead(const ObjectPtr& object, Por::Construction::UnitFactory& factory) {
  auto record = std::make_shared<CacheRecord>();
  const Por::View::Unit& key = GetObjectKey(*object);
  record->id = GetIdByKey(key);
  record->key = Por::Util::CopyUnit(key, factory);
  record->object = object;
  record->baseline = object;
  record->state = Read;
  return record;
}

std::shared_ptr<CacheRecord> CacheRecord::MakeCreated(const Por::View::Unit& object,
                                                      Por::Construction::UnitFactory& factory) {
  auto record = std::make_shared<CacheRecord>();
  ObjectPtr copy = Por::Util::CopyUnit(object, factory);
  const Por::View::Unit& key = GetObjectKey(*copy);
  record->id = GetIdByKey(key);
  record->key = Por::Util::CopyUnit(key, factory);
  record->object = std::move(copy);
  record->state = Created;
  return record;
}

Common::Error MakeNotInCacheError(Common::LineTag tag) {
  return MakeError(tag, ErrorCode::kGeneral, Common::Msg::DmlNotInCache);
}

Common::Error BasicCache::Put(const CacheRecordPtr& record) {
  records_[record->id] = record;
  return {};
}

Common::Error BasicCache::Update(const Common::Guid& id, const Por::View::Unit& diff) {
  auto found = records_.find(id);
  if (found == records_.end()) return MakeNotInCacheError(VELRUN_TAG(1));
  return ApplyToRecord(*found->second, diff, *factory_);
}

Common::Error BasicCache::Remove(const Common::Guid& id) {
  records_.erase(id);
  return {};
}

bool BasicCache::Find(const Common::Guid& id, CacheReader& reader) {
  auto found = records_.find(id);
  if (found == records_.end()) return false;
  reader.Read(found->second);
  return true;
}

void BasicCache::ForEach(CacheReader& reader) {
  for (const auto& entry : records_) reader.Read(entry.second);
}

void BasicCache::ForEachMatching(const ObjectPtr& pattern, CacheReader& reader) {
  if (pattern == nullptr) return;
  for (const auto& entry : records_) {
    if (Matches(*entry.second, *pattern)) reader.Read(entry.second);
  }
}

std::deque<LimitedCache::Entry>::iterator LimitedCache::Search(const Common::Guid& id) {
  return std::find_if(entries_.begin(), entries_.end(), [&id](const Entry& entry) { return entry.first == id; });
}

Common::Error LimitedCache::Put(const CacheRecordPtr& record) {
  Release(record->id);
  if (capacity_ == 0) return {};
  while (entries_.size() >= capacity_) entries_.pop_back();
  entries_.emplace_front(record->id, record);
  return {};
}

Common::Error LimitedCache::Update(const Common::Guid& id, const Por::View::Unit& diff) {
  auto found = Search(id);
  if (found == entries_.end()) return MakeNotInCacheError(VELRUN_TAG(2));
  return ApplyToRecord(*found->second, diff, *factory_);
}

Common::Error LimitedCache::Remove(const Common::Guid& id) {
  auto found = Search(id);
  if (found != entries_.end()) entries_.erase(found);
  return {};
}

bool LimitedCache::Find(const Common::Guid& id, CacheReader& reader) {
  auto found = Search(id);
  if (found == entries_.end()) return false;
  reader.Read(found->second);
  return true;
}

void LimitedCache::ForEach(CacheReader& reader) {
  for (const Entry& entry : entries_) reader.Read(entry.second);
}

void LimitedCache::ForEachMatching(const ObjectPtr& pattern, CacheReader& reader) {
  if (pattern == nullptr) return;
  for (const Entry& entry : entries_) {
    if (Matches(*entry.second, *pattern)) reader.Read(entry.second);
  }
}

Common::Error ThreadSafeCache::Put(const CacheRecordPtr& record) {
  Common::CriticalSection::ScopedLock lock(&section_);
  return wrapped_->Put(record);
}

Common::Error ThreadSafeCache::Update(const Common::Guid& id, const Por::View::Unit& diff) {
  Common::CriticalSection::ScopedLock lock(&section_);
  return wrapped_->Update(id, diff);
}

Common::Error ThreadSafeCache::Remove(const Common::Guid& id) {
  Common::CriticalSection::ScopedLock lock(&section_);
  return wrapped_->Remove(id);
}

Common::Error ThreadSafeCache::Release(const Common::Guid& id) {
  Common::CriticalSection::ScopedLock lock(&section_);
  return wrapped_->Release(id);
}

bool ThreadSafeCache::Find(const Common::Guid& id, CacheReader& reader) {
  Common::CriticalSection::ScopedLock lock(&section_);
  return wrapped_->Find(id, reader);
}

void ThreadSafeCache::ForEach(CacheReader& reader) {
  Common::CriticalSection::ScopedLock lock(&section_);
  wrapped_->ForEach(reader);
}

void ThreadSafeCache::ForEachMatching(const ObjectPtr& pattern, CacheReader& reader) {
  Common::CriticalSection::ScopedLock lock(&section_);
  wrapped_->ForEachMatching(pattern, reader);
}

}  // namespace Dml
