// Dml::Impl::MigratingCache: two caches seen as one. Writes go to the first; a record found only in
// the second is copied into the first, so changes through this cache never touch the second's
// record; Release moves a record from the first into the second. No lock of its own: it calls its
// two caches one after the other and never holds both of their locks at once.
#ifndef VELRUN_DML_STORES_MIGRATING_CACHE_H_
#define VELRUN_DML_STORES_MIGRATING_CACHE_H_

#include <set>

#include "dml/stores/object_cache.h"

namespace Dml {
namespace Impl {

class MigratingCache : public ObjectCache {
 public:
  MigratingCache(ObjectCachePtr first, ObjectCachePtr second) : first_(std::move(first)), second_(std::move(second)) {}

  Common::Error Put(const CacheRecordPtr& record) override { return first_->Put(record); }
  Common::Error Update(const Common::Guid& id, const Por::View::Unit& diff) override {
    return first_->Update(id, diff);
  }
  // From both caches; always succeeds.
  Common::Error Remove(const Common::Guid& id) override;
  // Puts the first cache's record into the second (a failure is only traced), then releases it from
  // the first; the result is the first cache's Release.
  Common::Error Release(const Common::Guid& id) override;
  bool Find(const Common::Guid& id, CacheReader& reader) override;
  // Each id once: the first cache's record wins.
  void ForEach(CacheReader& reader) override;
  void ForEachMatching(const ObjectPtr& pattern, CacheReader& reader) override;

 protected:
  const ObjectCachePtr& GetFirst() const { return first_; }
  const ObjectCachePtr& GetSecond() const { return second_; }

 private:
  // Passes each id on once.
  class FilteringReader : public CacheReader {
   public:
    explicit FilteringReader(CacheReader& target) : target_(target) {}
    void Read(const CacheRecordPtr& record) override {
      if (passed_.insert(record->id).second) target_.Read(record);
    }

   private:
    std::set<Common::Guid> passed_;
    CacheReader& target_;
  };

  const ObjectCachePtr first_;
  const ObjectCachePtr second_;
};

}  // namespace Impl
}  // namespace Dml

#endif  // VELRUN_DML_STORES_MIGRATING_CACHE_H_
