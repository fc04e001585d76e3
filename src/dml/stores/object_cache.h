// Object caches: Dml objects kept in memory as cache records keyed by object id. The building
// blocks of the write-back caching store: an unbounded cache, a bounded most-recently-put list, and
// a wrapper that makes either thread-safe. Records are shared, never copied, between caches and
// readers; the unit factory is borrowed and must outlive the caches.
#ifndef VELRUN_DML_STORES_OBJECT_CACHE_H_
#define VELRUN_DML_STORES_OBJECT_CACHE_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <utility>

#include "common/error.h"
#include "common/guid.h"
#include "common/sync.h"
#include "dml/stores/object_store.h"
#include "por/unit_factory.h"

namespace Dml {

// One cached object: its id and a copy of its key, its current image, and the image the store
// below holds (empty when that store does not hold the object).
struct CacheRecord {
  enum State : int32_t {
    Clean = 0,    // put into the store cache by a commit
    Created = 1,  // created in the transaction
    Updated = 2,  // updated in the transaction
    Deleted = 3,  // deleted in the transaction
    Read = 4,     // read from (or stored by) the store below
  };

  // `object` itself is the image and the baseline. Throws 0xFC000A for an object without a key.
  static std::shared_ptr<CacheRecord> MakeRead(const ObjectPtr& object, Por::Construction::UnitFactory& factory);
  // The image is a copy of `object`; no baseline. Throws 0xFC000A for an object without a key.
  static std::shared_ptr<CacheRecord> MakeCreated(const Por::View::Unit& object,
                                                  Por::Construction::UnitFactory& factory);
  // The same five fields; the images are shared.
  std::shared_ptr<CacheRecord> Copy() const { return std::make_shared<CacheRecord>(*this); }

  bool IsDeleted() const { return state == Deleted; }
  bool IsDirty() const { return state != Clean && state != Read; }
  bool IsAlive() const { return state == Created || state == Updated || state == Read; }
  void MarkDeleted() { state = Deleted; }
  void MarkUpdated() { state = Updated; }
  void MarkClean() { state = Clean; }
  // The baseline stays, so that a commit can turn the new object into a change of the stored one.
  void MarkCreated(ObjectPtr new_object) {
    state = Created;
    object = std::move(new_object);
  }

  Common::Guid id;
  ObjectPtr key;
  ObjectPtr object;
  ObjectPtr baseline;
  int32_t state = Clean;
};

using CacheRecordPtr = std::shared_ptr<CacheRecord>;

// Receives records from Find and the ForEach calls, synchronously, while the cache holds its lock.
class CacheReader : public Common::NonCopyable {
 public:
  virtual ~CacheReader() = default;
  virtual void Read(const CacheRecordPtr& record) = 0;
};

class ObjectCache : public Common::NonCopyable {
 public:
  virtual ~ObjectCache() = default;
  // Stores the record under its id, replacing one with the same id.
  virtual Common::Error Put(const CacheRecordPtr& record) = 0;
  // Replaces the record's image by the packed diff applied to it.
  virtual Common::Error Update(const Common::Guid& id, const Por::View::Unit& diff) = 0;
  virtual Common::Error Remove(const Common::Guid& id) = 0;
  // Lets the cache give the record up; what that means differs by cache.
  virtual Common::Error Release(const Common::Guid& id) = 0;
  // True when a record was found and handed to the reader.
  virtual bool Find(const Common::Guid& id, CacheReader& reader) = 0;
  virtual void ForEach(CacheReader& reader) = 0;
  // The records whose image matches the pattern (Por::Util::MatchesPattern); none for an empty
  // pattern pointer.
  virtual void ForEachMatching(const ObjectPtr& pattern, CacheReader& reader) = 0;
};

using ObjectCachePtr = std::shared_ptr<ObjectCache>;

// Unbounded, ordered by id. Update of an id it does not hold fails with 0xFC0001 "Object not found
// in cache."; a diff that cannot be applied fails with the diff's error and changes nothing.
class BasicCache : public ObjectCache {
 public:
  explicit BasicCache(Por::Construction::UnitFactory& factory) : factory_(&factory) {}

  Common::Error Put(const CacheRecordPtr& record) override;
  Common::Error Update(const Common::Guid& id, const Por::View::Unit& diff) override;
  Common::Error Remove(const Common::Guid& id) override;
  Common::Error Release(const Common::Guid& id) override { return Remove(id); }
  bool Find(const Common::Guid& id, CacheReader& reader) override;
  void ForEach(CacheReader& reader) override;
  void ForEachMatching(const ObjectPtr& pattern, CacheReader& reader) override;

 private:
  Por::Construction::UnitFactory* factory_;
  std::map<Common::Guid, CacheRecordPtr> records_;
};

// At most `capacity` records, most recently put first; a put past the capacity drops the least
// recently put record. Finding a record does not move it. Capacity 0 keeps nothing. Searches are
// linear from the front.
class LimitedCache : public ObjectCache {
 public:
  LimitedCache(uint32_t capacity, Por::Construction::UnitFactory& factory) : capacity_(capacity), factory_(&factory) {}

  Common::Error Put(const CacheRecordPtr& record) override;
  Common::Error Update(const Common::Guid& id, const Por::View::Unit& diff) override;
  Common::Error Remove(const Common::Guid& id) override;
  Common::Error Release(const Common::Guid& id) override { return Remove(id); }
  bool Find(const Common::Guid& id, CacheReader& reader) override;
  void ForEach(CacheReader& reader) override;
  void ForEachMatching(const ObjectPtr& pattern, CacheReader& reader) override;

 private:
  using Entry = std::pair<Common::Guid, CacheRecordPtr>;
  std::deque<Entry>::iterator Search(const Common::Guid& id);

  const uint32_t capacity_;
  std::deque<Entry> entries_;
  Por::Construction::UnitFactory* factory_;
};

// Every call runs under one recursive lock, the readers' callbacks included.
class ThreadSafeCache : public ObjectCache {
 public:
  explicit ThreadSafeCache(ObjectCachePtr wrapped) : wrapped_(std::move(wrapped)) {}

  Common::Error Put(const CacheRecordPtr& record) override;
  Common::Error Update(const Common::Guid& id, const Por::View::Unit& diff) override;
  Common::Error Remove(const Common::Guid& id) override;
  Common::Error Release(const Common::Guid& id) override;
  bool Find(const Common::Guid& id, CacheReader& reader) override;
  void ForEach(CacheReader& reader) override;
  void ForEachMatching(const ObjectPtr& pattern, CacheReader& reader) override;

 private:
  Common::CriticalSection section_;
  const ObjectCachePtr wrapped_;
};

namespace Impl {

// Keeps the first record it is given.
class SingleObjectReader : public CacheReader {
 public:
  void Read(const CacheRecordPtr& record) override {
    if (record_ == nullptr) record_ = record;
  }
  const CacheRecordPtr& GetRecord() const { return record_; }

 private:
  CacheRecordPtr record_;
};

}  // namespace Impl

// The 0xFC0001 "Object not found in cache." error of Update ("TraceLevel" 1).
Common::Error MakeNotInCacheError(Common::LineTag tag);

}  // namespace Dml

#endif  // VELRUN_DML_STORES_OBJECT_CACHE_H_
