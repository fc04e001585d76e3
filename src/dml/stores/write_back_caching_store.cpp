#include "dml/stores/write_back_caching_store.h"

#include <optional>
#include <vector>

#include "dml/client/options/errors.h"
#include "dml/client/options/pattern_constraints.h"
#include "dml/client/options/report_options.h"
#include "dml/client/options/report_specification.h"
#include "dml/dml_error.h"
#include "dml/object_depth.h"
#include "dml/object_key.h"
#include "dml/object_names.h"
#include "dml/stores/cache_aware_consumer.h"
#include "dml/stores/consumers.h"
#include "dml/stores/iterators.h"
#include "dml/stores/modification_results.h"
#include "dml/stores/per_transaction_cache.h"
#include "dml/stores/reversed_reads.h"
#include "dml/stores/run_in_turn.h"
#include "dml/stores/store_reads.h"
#include "por/util/copy_unit.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/stores/write_back_caching_store.cpp");

template <class F>
Common::Error Guarded(F work) {
  try {
    return work();
  } catch (...) {
    return CaughtError();
  }
}

// Caches the stored objects that the rules select, as read records; a put's result is ignored. A
// cacheable object without a key throws 0xFC000A.
class CachingWriter {
 public:
  CachingWriter(ObjectCache& cache, std::shared_ptr<const CachingRules> rules, Por::Construction::UnitFactory& factory)
      : cache_(cache), rules_(std::move(rules)), factory_(factory) {}

  void Cache(const ObjectPtr& object) const {
    if (rules_->IsCacheable(*object)) cache_.Put(CacheRecord::MakeRead(object, factory_));
  }

 private:
  ObjectCache& cache_;
  const std::shared_ptr<const CachingRules> rules_;
  Por::Construction::UnitFactory& factory_;
};

// Caches each object of a read before passing it on.
class ReadCachingConsumer final : public ObjectConsumer {
 public:
  ReadCachingConsumer(ObjectConsumer& wrapped, CachingWriter writer) : wrapped_(wrapped), writer_(std::move(writer)) {}
  void Consume(const ObjectPtr& object) override {
    writer_.Cache(object);
    wrapped_.Consume(object);
  }

 private:
  ObjectConsumer& wrapped_;
  const CachingWriter writer_;
};

// Caches the object an update below has stored.
class CachingUpdateResultObserver final : public NullStoreModificationResult {
 public:
  explicit CachingUpdateResultObserver(CachingWriter writer) : writer_(std::move(writer)) {}
  void SetAfter(const ObjectPtr& after) override {
    if (after != nullptr) writer_.Cache(after);
  }

 private:
  const CachingWriter writer_;
};

class CountingConsumer final : public ObjectConsumer {
 public:
  void Consume(const ObjectPtr&) override { ++count; }
  uint32_t count = 0;
};

// A read whose answer merges the cached objects with the answer of the store below.
struct MergedRead {
  std::optional<ReportSpecification> inner_request;
  std::unique_ptr<ObjectIterator> inner_iterator;
  // Inside the answer iterator, which the caller owns.
  CompositeIterator* sources = nullptr;
  OffsetIterator* skipper = nullptr;
  bool has_cached = false;
  bool excludes = false;  // the store below must leave out cached ids
  // The answer when the read consumes it itself.
  std::unique_ptr<ObjectIterator> answer;
};

}  // namespace

class WriteBackCachingObjectStore::Transaction final : public DelegatingObjectStoreTransaction {
 public:
  Transaction(std::unique_ptr<ObjectStoreTransaction> inner, std::shared_ptr<const CachingRules> rules,
              ObjectCachePtr store_cache, Por::Construction::UnitFactory& factory)
      : DelegatingObjectStoreTransaction(std::move(inner)),
        rules_(std::move(rules)),
        cache_(std::move(store_cache), factory),
        factory_(factory) {}

  std::shared_ptr<Async::Job> CreateObject(const Por::View::Unit& object, const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override {
    bool cacheable = false;
    if (Common::Error error = Guarded([&] {
          cacheable = rules_->IsCacheable(object);
          return Common::Error();
        })) {
      return Async::CompleteWithResult(std::move(error), handler);
    }
    if (!cacheable) return GetInner().CreateObject(object, result, handler);
    // What the cache keeps never reaches the store below before commit (events never): it refuses
    // what every store refuses.
    if (Common::Error error = Guarded([&] {
          CheckObjectDepth(object);
          CheckObjectNames(object);
          return Common::Error();
        })) {
      return Async::CompleteWithResult(std::move(error), handler);
    }
    CacheRecordPtr record;
    if (Common::Error error = Guarded([&] { return Find(GetObjectKey(object), record); }))
      return Async::CompleteWithResult(std::move(error), handler);
    if (record != nullptr) return Async::CompleteWithResult(Guarded([&] { return CreateCached(object, result); }), handler);
    // Cached nowhere: one id names one object, so an id the store below holds refuses the create.
    auto taken = std::make_shared<KeyChange::Probe>();
    const Por::View::Unit* created = &object;
    return RunInTurn({[this, taken, created](Async::ActionHandler& h) {
                        return GetInner().SelectObjectByKey(GetObjectKey(*created), *taken, h);
                      },
                      [this, taken, created, result](Async::ActionHandler& h) {
                        return Async::CompleteWithResult(Guarded([&] {
                                                           if (taken->found)
                                                             return Errors::MakeObjectExists(VELRUN_TAG(6), *created);
                                                           return CreateCached(*created, result);
                                                         }),
                                                         h);
                      }},
                     handler);
  }

  std::shared_ptr<Async::Job> UpdateObject(const Por::View::Unit& key, const Por::View::Unit& patch,
                                           const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override {
    CacheRecordPtr record;
    if (Common::Error error = Find(key, record)) return Async::CompleteWithResult(std::move(error), handler);
    if (record == nullptr) {
      auto observer = std::make_shared<CachingUpdateResultObserver>(Writer());
      return GetInner().UpdateObject(key, patch, CombineModificationResults(result, observer), handler);
    }
    std::shared_ptr<KeyChange> change;
    Common::Error error = Guarded([&] { return UpdateCached(record, key, patch, result, change); });
    if (error || change == nullptr) return Async::CompleteWithResult(std::move(error), handler);
    // The new id is cached nowhere: the object moves unless the store below holds that id.
    return RunInTurn({[this, change](Async::ActionHandler& h) {
                        return GetInner().SelectObjectByKey(GetObjectKey(*change->updated), change->taken, h);
                      },
                      [this, change](Async::ActionHandler& h) {
                        return Async::CompleteWithResult(Guarded([&] {
                                                           if (change->taken.found) {
                                                             return Errors::MakeObjectExists(VELRUN_TAG(4),
                                                                                             *change->updated);
                                                           }
                                                           return Move(*change);
                                                         }),
                                                         h);
                      }},
                     handler);
  }

  std::shared_ptr<Async::Job> DeleteObject(const Por::View::Unit& key, const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override {
    CacheRecordPtr record;
    if (Common::Error error = Find(key, record)) return Async::CompleteWithResult(std::move(error), handler);
    if (record == nullptr) return GetInner().DeleteObject(key, result, handler);
    return Async::CompleteWithResult(Guarded([&] {
                                       if (result != nullptr && record->object != nullptr) {
                                         result->SetBefore(record->object);
                                       }
                                       record->MarkDeleted();
                                       if (result != nullptr) result->SetAfter(nullptr);
                                       return Common::Error();
                                     }),
                                     handler);
  }

  std::shared_ptr<Async::Job> SelectObjectByKey(const Por::View::Unit& key, ObjectConsumer& consumer,
                                                Async::ActionHandler& handler) const override {
    CacheRecordPtr record;
    if (Common::Error error = Find(key, record)) return Async::CompleteWithResult(std::move(error), handler);
    if (record == nullptr) {
      return ReadInto(std::make_shared<ReadCachingConsumer>(consumer, Writer()), handler,
                      [this, &key](ObjectConsumer& caching, Async::ActionHandler& h) {
                        return GetInner().SelectObjectByKey(key, caching, h);
                      });
    }
    return Async::CompleteWithResult(Guarded([&] {
                                       if (!record->IsDeleted()) consumer.Consume(record->object);
                                       return Common::Error();
                                     }),
                                     handler);
  }

  std::shared_ptr<Async::Job> ReadCount(const ReportSpecification& request, ObjectConsumer& consumer,
                                        Async::ActionHandler& handler) const override {
    if (Common::Error malformed = CheckPatternConstraints(request)) return Async::CompleteWithResult(malformed, handler);
    struct CountState {
      explicit CountState(Por::Construction::UnitFactory& factory) : sum(counter, factory) {}
      std::optional<ReportSpecification> inner_request;
      std::shared_ptr<Por::Construction::Unit> counter;
      CountObjectsConsumer sum;
    };
    auto state = std::make_shared<CountState>(factory_);
    return RunInTurn({MakeImmediateCall([this, state, &request] {
                        CountingConsumer cached;
                        const ReportSpecification::KeySet ids = CollectCached(request, cached);
                        state->sum.Consume(ReportOptions::MakeCounterObject(
                            cached.count, request.GetCounterObjectTemplate(), factory_));
                        state->inner_request = request.Excluding(ids);
                      }),
                      [this, state](Async::ActionHandler& h) {
                        return GetInner().ReadCount(*state->inner_request, state->sum, h);
                      },
                      MakeImmediateCall([state, &consumer] { consumer.Consume(state->counter); })},
                     handler);
  }

  std::shared_ptr<Async::Job> ReadObjects(const ReportSpecification& request, ObjectConsumer& consumer,
                                          Async::ActionHandler& handler) const override {
    if (Common::Error malformed = CheckPatternConstraints(request)) return Async::CompleteWithResult(malformed, handler);
    bool disabled = false;
    auto read = std::make_shared<MergedRead>();
    if (Common::Error error = Guarded([&] {
          disabled = ReportOptions::IsCacheReadDisabled(request.GetOptions());
          if (!disabled) PrepareMerge(request, read->answer, *read);
          return Common::Error();
        })) {
      return Async::CompleteWithResult(std::move(error), handler);
    }
    if (disabled) return GetInner().ReadObjects(request, consumer, handler);
    if (request.IsReverseReportOrder() && read->has_cached) {
      // The page is made of the merge: it is read forward, then handed out from its end.
      return ReadReversed(request, consumer, handler,
                          [this](const ReportSpecification& forward, ObjectConsumer& target, Async::ActionHandler& h) {
                            return ReadObjects(forward, target, h);
                          });
    }
    if (!read->has_cached) {
      // Nothing cached answers the request: the store below reads alone.
      if (!read->excludes) return GetInner().ReadObjects(request, consumer, handler);
      return RunInTurn({[this, read, &consumer](Async::ActionHandler& h) {
                         return GetInner().ReadObjects(*read->inner_request, consumer, h);
                       }},
                       handler);
    }
    std::vector<StoreCall> calls = MergeCalls(read);
    calls.push_back(
        [read, &consumer](Async::ActionHandler& h) { return ConsumeIterator(*read->answer, consumer, h); });
    return RunInTurn(std::move(calls), handler);
  }

  // The answer is handed out at once; use it after the handler has reported success. A request
  // for one object by key or for a count iterates over what that read delivers.
  std::shared_ptr<Async::Job> BeginIteration(const ReportSpecification& request, std::unique_ptr<ObjectIterator>& out,
                                             Async::ActionHandler& handler) const override {
    if (Common::Error malformed = CheckPatternConstraints(request)) return Async::CompleteWithResult(malformed, handler);
    bool disabled = false;
    bool merged = false;
    auto read = std::make_shared<MergedRead>();
    if (Common::Error error = Guarded([&] {
          disabled = ReportOptions::IsCacheReadDisabled(request.GetOptions());
          merged = !disabled && !request.PatternHasObjectId() && !request.HasCounter();
          if (merged) PrepareMerge(request, out, *read);
          return Common::Error();
        })) {
      return Async::CompleteWithResult(std::move(error), handler);
    }
    if (disabled) return GetInner().BeginIteration(request, out, handler);
    if (!merged) {
      auto answer = std::make_unique<IterableCollection>(&factory_);
      IterableCollection& consumer = *answer;
      out = std::move(answer);
      return ReadBySpecification(*this, request, consumer, handler);
    }
    if (request.IsReverseReportOrder() && read->has_cached) {
      return BeginReversedIteration(request, out, factory_, handler,
                                    [this](const ReportSpecification& forward, ObjectConsumer& target,
                                           Async::ActionHandler& h) { return ReadObjects(forward, target, h); });
    }
    return RunInTurn(MergeCalls(read), handler);
  }

  std::shared_ptr<Async::Job> Commit(Async::ActionHandler& handler) override {
    return cache_.Commit(rules_, GetInner(), handler);
  }

 private:
  // The record of the key's object, copied into the transaction when only the store cache holds
  // it; empty when none is cached.
  Common::Error Find(const Por::View::Unit& key, CacheRecordPtr& record) const {
    return Guarded([&] {
      Impl::SingleObjectReader reader;
      cache_.Find(GetIdByKey(key), reader);
      record = reader.GetRecord();
      return Common::Error();
    });
  }

  CachingWriter Writer() const { return CachingWriter(cache_, rules_, factory_); }

  Common::Error CreateCached(const Por::View::Unit& object, const ModificationResultPtr& result) {
    CacheRecordPtr record;
    if (Common::Error error = Find(GetObjectKey(object), record)) return error;
    if (record != nullptr && !record->IsDeleted()) return Errors::MakeObjectExists(VELRUN_TAG(1), object);
    if (record != nullptr) {
      record->MarkCreated(Por::Util::CopyUnit(object, factory_));
    } else {
      record = CacheRecord::MakeCreated(object, factory_);
    }
    NotifyModification(result, nullptr, record->object);
    return cache_.Put(record);
  }

  // An update of a cached object that gives it the id of no cached one: the object moves unless
  // the store below holds that id.
  struct KeyChange {
    struct Probe final : ObjectConsumer {
      void Consume(const ObjectPtr& object) override { found = found || object != nullptr; }
      bool found = false;
    };
    CacheRecordPtr record;
    ObjectPtr updated;
    CacheRecordPtr target;  // a deleted record of the new id, when cached
    ModificationResultPtr result;
    Probe taken;
  };

  // Updates the cached record. When the new image has another id, the record is left as it was: an
  // id a living cached record holds refuses the update with 0xFC0020; a deleted cached record of
  // that id takes the object over at once; otherwise `change` is set for the caller to ask the store
  // below.
  Common::Error UpdateCached(const CacheRecordPtr& record, const Por::View::Unit& key, const Por::View::Unit& patch,
                             const ModificationResultPtr& result, std::shared_ptr<KeyChange>& change) {
    if (record->IsDeleted()) return Errors::MakeObjectNotFound(VELRUN_TAG(2), key);
    CheckObjectDepth(patch);
    CheckDiffNames(patch);
    const int32_t old_state = record->state;
    record->MarkUpdated();
    const ObjectPtr old = record->object;
    if (Common::Error failed = cache_.Update(record->id, patch)) {
      Common::Error error = Errors::MakeCannotUpdate(VELRUN_TAG(3), key);
      error.SetCause(failed);
      return error;
    }
    const ObjectPtr updated = record->object;
    std::optional<Common::Guid> new_id;
    Common::Error keyless = Guarded([&] {
      new_id = GetObjectId(*updated);
      return Common::Error();
    });
    if (!keyless && *new_id == record->id) {
      NotifyModification(result, old, updated);
      return {};
    }
    record->object = old;
    record->state = old_state;
    if (keyless) return keyless;
    CacheRecordPtr target;
    if (Common::Error error = Find(GetObjectKey(*updated), target)) return error;
    if (target != nullptr && !target->IsDeleted()) return Errors::MakeObjectExists(VELRUN_TAG(5), *updated);
    change = std::make_shared<KeyChange>();
    change->record = record;
    change->updated = updated;
    change->target = target;
    change->result = result;
    if (target == nullptr) return {};
    Common::Error moved = Move(*change);
    change.reset();
    return moved;
  }

  // The old id is deleted, the new one created with the updated image (a deleted record of it keeps
  // its baseline, so that the commit writes one update of the object stored there).
  Common::Error Move(const KeyChange& change) {
    CacheRecordPtr target = change.target;
    if (target != nullptr) {
      target->MarkCreated(change.updated);
    } else {
      target = CacheRecord::MakeCreated(*change.updated, factory_);
    }
    const ObjectPtr old = change.record->object;
    change.record->MarkDeleted();
    NotifyModification(change.result, old, target->object);
    return cache_.Put(target);
  }

  // Runs the cached answer of the request into `target`; the ids the store below must leave out.
  ReportSpecification::KeySet CollectCached(const ReportSpecification& request, ObjectConsumer& target) const {
    Impl::CacheAwareObjectConsumer collector(target, request);
    cache_.ForEach(collector);
    return collector.GetIds();
  }

  // Hands out the answer: the cached objects (sorted as asked) merged with those of the store
  // below, under the request's limit. When cached objects take part and the request has an offset,
  // the offset is skipped above the merge and the store below is asked for its first offset + limit
  // objects; otherwise the store below applies the offset.
  void PrepareMerge(const ReportSpecification& request, std::unique_ptr<ObjectIterator>& out,
                    MergedRead& read) const {
    auto cached = std::make_shared<IterableCollection>(&factory_);
    const ReportSpecification::KeySet ids = CollectCached(request, *cached);
    cached->SortAsStored(request.HasSorting() ? *request.GetSorting() : std::vector<Por::Util::SortingSpec>());
    read.has_cached = cached->GetSize() > 0;
    read.excludes = !ids.empty();
    std::unique_ptr<CompositeIterator> composite = MakeCompositeIterator(request);
    composite->Add(cached);
    read.sources = composite.get();
    if (read.has_cached && ReportOptions::HasOffset(request.GetOptions())) {
      auto paged = std::make_unique<OffsetIterator>(request.GetOffset(), std::move(composite));
      read.skipper = paged.get();
      read.inner_request = request.WithoutOffset().Excluding(ids);
      out = ApplyLimit(request, std::move(paged));
    } else {
      read.inner_request = request.Excluding(ids);
      out = ApplyLimit(request, std::move(composite));
    }
  }

  // Begins the iteration below, adds it to the merge, then skips the offset when the merge does.
  std::vector<StoreCall> MergeCalls(const std::shared_ptr<MergedRead>& read) const {
    std::vector<StoreCall> calls{
        [this, read](Async::ActionHandler& h) {
          return GetInner().BeginIteration(*read->inner_request, read->inner_iterator, h);
        },
        MakeImmediateCall([read] { read->sources->Add(std::move(read->inner_iterator)); })};
    if (read->skipper != nullptr) calls.push_back([read](Async::ActionHandler& h) { return read->skipper->Skip(h); });
    return calls;
  }

  const std::shared_ptr<const CachingRules> rules_;
  mutable Impl::PerTransactionCache cache_;
  Por::Construction::UnitFactory& factory_;
};

WriteBackCachingObjectStore::WriteBackCachingObjectStore(std::unique_ptr<ObjectStore> inner,
                                                         std::shared_ptr<const CachingRules> rules,
                                                         Por::Construction::UnitFactory& factory)
    : BaseDecoratingObjectStore(std::move(inner)),
      rules_(std::move(rules)),
      factory_(factory),
      store_cache_(Impl::MakeStoreCache(rules_->GetLimitedCapacity(), factory)) {}

std::unique_ptr<ObjectStoreTransaction> WriteBackCachingObjectStore::DecorateTransaction(
    std::unique_ptr<ObjectStoreTransaction> inner) {
  return std::make_unique<Transaction>(std::move(inner), rules_, store_cache_, factory_);
}

std::unique_ptr<ObjectStore> MakeWriteBackCachingObjectStore(std::unique_ptr<ObjectStore> inner, ObjectPtr pattern,
                                                             Por::Construction::UnitFactory& factory) {
  auto rules = std::make_shared<StaticCachingRules>(0, std::move(pattern), StaticCachingRules::kReleasedAfterCommit);
  return std::make_unique<WriteBackCachingObjectStore>(std::move(inner), std::move(rules), factory);
}

}  // namespace Dml
