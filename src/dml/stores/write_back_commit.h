// The commit of a write-back caching transaction: its records sorted into four lists, the changes
// the store below must receive written to the inner transaction, that transaction committed, and
// only then the store cache brought up to date.
#ifndef VELRUN_DML_STORES_WRITE_BACK_COMMIT_H_
#define VELRUN_DML_STORES_WRITE_BACK_COMMIT_H_

#include <memory>
#include <vector>

#include "dml/stores/caching_rules.h"
#include "dml/stores/object_cache.h"
#include "dml/stores/run_in_turn.h"

namespace Dml {
namespace Impl {

struct RecordClassification {
  std::vector<CacheRecordPtr> toWrite;    // created or updated in the inner transaction
  std::vector<CacheRecordPtr> toDelete;   // deleted in the inner transaction (when it holds them)
  std::vector<CacheRecordPtr> toKeep;     // put into the store cache
  std::vector<CacheRecordPtr> toRelease;  // released from the store cache's unbounded part
};

// Sorts the records it reads:
// - a deleted record is deleted below;
// - a created or updated record is written below when the rules write it back, and also, whatever
//   the rules, when the store below holds its object: an update as the diff from the stored image,
//   a record deleted and created again as a deletion of the stored object (the new one stays in
//   memory). So the store below ends as the transaction left every object it held; only objects
//   it never held stay in memory;
// - a living record is kept in the store cache, and released when the rules say so.
class RecordsClassification : public CacheReader {
 public:
  explicit RecordsClassification(std::shared_ptr<const CachingRules> rules)
      : rules_(std::move(rules)), lists_(std::make_shared<RecordClassification>()) {}

  void Read(const CacheRecordPtr& record) override;
  const std::shared_ptr<RecordClassification>& GetLists() const { return lists_; }

 private:
  const std::shared_ptr<const CachingRules> rules_;
  const std::shared_ptr<RecordClassification> lists_;
};

// Runs the commit over the lists, one store call at a time:
// 1. each record of toWrite: UpdateObject with the packed diff from its baseline to its image (an
//    equal image sends the empty diff), or CreateObject without a baseline;
// 2. each record of toDelete that has a baseline: DeleteObject by its key;
// 3. Commit of the inner transaction;
// 4. the store cache: a written record's baseline becomes its image, a deleted one loses its
//    baseline and leaves the store cache, a kept one is marked clean and put, a released one
//    released; the results of these calls are ignored.
// The first failing call ends the job with its error unchanged; the store cache is then untouched
// and the inner transaction uncommitted, for the caller to roll back. The inner transaction and
// the factory are borrowed until the job has completed; the job keeps itself until then.
class CommitCacheJob : public std::enable_shared_from_this<CommitCacheJob> {
 public:
  CommitCacheJob(ObjectStoreTransaction& inner, std::shared_ptr<RecordClassification> lists,
                 ObjectCachePtr store_cache, Por::Construction::UnitFactory& factory)
      : inner_(inner), lists_(std::move(lists)), store_cache_(std::move(store_cache)), factory_(factory) {}

  // Make it through std::make_shared. The job is empty when the commit ended inside the call.
  std::shared_ptr<Async::Job> Start(Async::ActionHandler& handler);

 private:
  StoreCall NextCall();
  void ApplyToStoreCache();

  ObjectStoreTransaction& inner_;
  const std::shared_ptr<RecordClassification> lists_;
  size_t next_write_ = 0;
  size_t next_delete_ = 0;
  bool commit_started_ = false;
  const ObjectCachePtr store_cache_;
  Por::Construction::UnitFactory& factory_;
  // The diff of the update running below.
  std::shared_ptr<const Por::View::Unit> diff_;
};

}  // namespace Impl
}  // namespace Dml

#endif  // VELRUN_DML_STORES_WRITE_BACK_COMMIT_H_
