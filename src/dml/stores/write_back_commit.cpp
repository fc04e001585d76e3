#include "dml/stores/write_back_commit.h"

#include "por/util/diff.h"

namespace Dml {
namespace Impl {

void RecordsClassification::Read(const CacheRecordPtr& record) {
  RecordClassification& lists = *lists_;
  if (record->IsDeleted()) {
    lists.toDelete.push_back(record);
    return;
  }
  const Por::View::Unit& object = *record->object;
  if (record->IsDirty()) {
    if (rules_->IsWrittenBack(object) || (record->baseline != nullptr && record->state == CacheRecord::Updated)) {
      lists.toWrite.push_back(record);
    } else if (record->baseline != nullptr) {
      lists.toDelete.push_back(record);  // deleted and created again: the new object stays in memory
    }
  }
  if (record->IsAlive()) lists.toKeep.push_back(record);
  if (rules_->IsReleasedAfterCommit(object)) lists.toRelease.push_back(record);
}

std::shared_ptr<Async::Job> CommitCacheJob::Start(Async::ActionHandler& handler) {
  std::shared_ptr<CommitCacheJob> self = shared_from_this();
  return RunInTurn([self]() { return self->NextCall(); }, handler);
}

StoreCall CommitCacheJob::NextCall() {
  if (next_write_ < lists_->toWrite.size()) {
    CacheRecordPtr record = lists_->toWrite[next_write_++];
    if (record->baseline != nullptr) {
      diff_ = Por::Util::CreatePackedDiff(*record->baseline, *record->object, factory_);
      return [this, record](Async::ActionHandler& h) { return inner_.UpdateObject(*record->key, *diff_, nullptr, h); };
    }
    return [this, record](Async::ActionHandler& h) { return inner_.CreateObject(*record->object, nullptr, h); };
  }
  while (next_delete_ < lists_->toDelete.size()) {
    CacheRecordPtr record = lists_->toDelete[next_delete_++];
    if (record->baseline == nullptr) continue;  // never stored
    return [this, record](Async::ActionHandler& h) { return inner_.DeleteObject(*record->key, nullptr, h); };
  }
  if (!commit_started_) {
    commit_started_ = true;
    return [this](Async::ActionHandler& h) { return inner_.Commit(h); };
  }
  ApplyToStoreCache();
  return nullptr;
}

void CommitCacheJob::ApplyToStoreCache() {
  for (const CacheRecordPtr& record : lists_->toWrite) record->baseline = record->object;
  for (const CacheRecordPtr& record : lists_->toDelete) {
    record->baseline = nullptr;
    store_cache_->Remove(record->id);
  }
  for (const CacheRecordPtr& record : lists_->toKeep) {
    record->MarkClean();
    store_cache_->Put(record);
  }
  for (const CacheRecordPtr& record : lists_->toRelease) store_cache_->Release(record->id);
}

}  // namespace Impl
}  // namespace Dml
