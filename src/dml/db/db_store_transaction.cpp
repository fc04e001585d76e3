#include "dml/db/db_store_transaction.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "async/sync_callback.h"
#include "common/text.h"
#include "common/trace.h"
#include "data/run_sync.h"
#include "dml/client/options/pattern_constraints.h"
#include "dml/client/options/report_options.h"
#include "dml/client/options/report_specification.h"
#include "dml/db/db_store_steps.h"
#include "dml/dml_error.h"
#include "dml/object_depth.h"
#include "dml/object_key.h"
#include "dml/object_names.h"
#include "dml/sql/query_decision.h"
#include "dml/stores/modification_results.h"
#include "por/item_processor.h"
#include "por/util/copy_unit.h"
#include "por/util/paths.h"
#include "por/util/properties.h"
#include "por/util/sort_keys.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "por/value_type.h"
#include "por/value_type_index.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/db/db_store_transaction.cpp");

StoreCall When(std::function<bool()> condition, StoreCall call) {
  return [condition = std::move(condition), call = std::move(call)](Async::ActionHandler& handler) {
    return condition() ? call(handler) : Async::CompleteWithSuccess(handler);
  };
}

// Executes the action a step made, keeping it until the run ends.
StoreCall RunAction(std::function<std::unique_ptr<Async::Action>()> make) {
  auto held = std::make_shared<std::unique_ptr<Async::Action>>();
  return [make = std::move(make), held](Async::ActionHandler& handler) {
    *held = make();
    return (*held)->Execute(handler);
  };
}

template <class Work>
std::shared_ptr<Async::Job> CompleteWith(Work&& work, Async::ActionHandler& handler) {
  try {
    return work();
  } catch (...) {
    return Async::CompleteWithResult(CaughtError(), handler);
  }
}

}  // namespace

// Completes a Commit or Rollback: settles the registry by the result, then passes the result on.
// Holds the connection, and itself, until then.
class DbStoreTransaction::Ending final : public Async::ActionHandler {
 public:
  enum Kind { kCommit, kRollback };

  static std::shared_ptr<Ending> Create(Kind kind, std::shared_ptr<Data::Connection> connection,
                                        std::shared_ptr<DbStoreRegistry> registry,
                                        std::vector<RegistryChange> changes,
                                        std::shared_ptr<SharedTransactionOutcome> outcome, bool suspect,
                                        bool wrote, Async::ActionHandler& target) {
    auto ending = std::shared_ptr<Ending>(new Ending(kind, std::move(connection), std::move(registry),
                                                     std::move(changes), std::move(outcome), suspect,
                                                     wrote, target));
    ending->self_ = ending;
    return ending;
  }

  std::shared_ptr<Async::Job> Start() {
    const std::shared_ptr<Ending> keep = self_;
    try {
      return kind_ == kCommit ? connection_->Commit(*this) : connection_->Rollback(*this);
    } catch (...) {
      OnCompletion(CaughtError());
      return nullptr;
    }
  }

  void OnCompletion(Common::Error result) override {
    const std::shared_ptr<Ending> keep = std::move(self_);
    if (kind_ == kCommit) {
      if (result) {
        registry_->Undo(changes_, wrote_);
      } else if (suspect_) {
        registry_->Drop();
      } else {
        registry_->Committed(std::move(changes_), std::move(outcome_), wrote_);
      }
    }
    target_.OnCompletion(std::move(result));
  }

 private:
  Ending(Kind kind, std::shared_ptr<Data::Connection> connection, std::shared_ptr<DbStoreRegistry> registry,
         std::vector<RegistryChange> changes, std::shared_ptr<SharedTransactionOutcome> outcome, bool suspect,
         bool wrote, Async::ActionHandler& target)
      : kind_(kind),
        connection_(std::move(connection)),
        registry_(std::move(registry)),
        changes_(std::move(changes)),
        outcome_(std::move(outcome)),
        suspect_(suspect),
        wrote_(wrote),
        target_(target) {}

  const Kind kind_;
  const std::shared_ptr<Data::Connection> connection_;
  const std::shared_ptr<DbStoreRegistry> registry_;
  std::vector<RegistryChange> changes_;
  std::shared_ptr<SharedTransactionOutcome> outcome_;
  const bool suspect_;
  const bool wrote_;
  Async::ActionHandler& target_;
  std::shared_ptr<Ending> self_;
};

DbStoreTransaction::DbStoreTransaction(std::shared_ptr<Data::Connection> connection,
                                       std::unique_ptr<TupleStore> tuple_store,
                                       std::shared_ptr<DbStoreRegistry> registry,
                                       Por::Construction::UnitFactory& factory, const PatternFactory& patterns,
                                       SharedTransactionConnection* shared,
                                       std::shared_ptr<KeptWriteCache> kept_cache)
    : IterableObjectStoreTransaction(factory),
      connection_(std::move(connection)),
      tuple_store_(std::move(tuple_store)),
      registry_(std::move(registry)),
      factory_(factory),
      patterns_(patterns),
      shared_(shared),
      cache_boost_(std::move(kept_cache)) {
  // A query's first use of a predicate fills its index rows, one for each object holding it: as
  // for a long write, the index pages stay in memory until the transaction ends.
  if (tuple_store_ != nullptr) tuple_store_->SetBeforeIndexing([this] { cache_boost_.Widen(*connection_); });
}

DbStoreTransaction::~DbStoreTransaction() {
  if (connection_ == nullptr) return;
  registry_->Undo(ReleaseTupleStore(), wrote_);
  cache_boost_.End(*connection_);
  const std::shared_ptr<Data::Connection> connection = std::move(connection_);
  const Common::Error error = Data::RunSync([&](Async::ActionHandler& h) { return connection->Rollback(h); });
  if (error) Common::TraceError(1, error);
}

void DbStoreTransaction::PrepareRegistry() { registry_->Prepare(*tuple_store_, *connection_); }

std::vector<RegistryChange> DbStoreTransaction::ReleaseTupleStore() {
  if (tuple_store_ == nullptr) return {};
  std::vector<RegistryChange> changes = tuple_store_->TakeRegistryChanges();
  tuple_store_.reset();
  return changes;
}

void DbStoreTransaction::NoteElements(const Common::Guid& before_id, const ObjectPtr& before,
                                      const Common::Guid& after_id, const ObjectPtr& after) {
  KeyValueIndex& index = registry_->Elements();
  if (index.Empty()) return;
  if (before != nullptr) index.Remove(before_id, *before);
  if (after != nullptr) index.Add(after_id, *after);
}

std::shared_ptr<Async::Job> DbStoreTransaction::Refuse(Async::ActionHandler& handler) const {
  return Async::CompleteWithResult(
      MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::DmlStoreTransactionEnded), handler);
}

std::shared_ptr<Async::Job> DbStoreTransaction::Run(std::vector<StoreCall> steps,
                                                    Async::ActionHandler& handler) const {
  failed_ = failed_ || running_;
  running_ = true;
  steps.push_back([this](Async::ActionHandler& h) {
    running_ = false;
    return Async::CompleteWithSuccess(h);
  });
  return RunInTurn(std::move(steps), handler);
}

StoreCall DbStoreTransaction::ReadById(const Common::Guid& id, Async::Future<ObjectPtr> target) const {
  struct Read {
    Read(Async::Future<ObjectPtr> target, Por::Flat::PredicateDictionary& dictionary,
         Por::Construction::UnitFactory& factory)
        : assignment(std::move(target)), traveller(assignment, dictionary, factory) {}
    UnitAssignment assignment;
    Por::Flat::Traveller traveller;
  };
  auto read = std::make_shared<Read>(std::move(target), registry_->Dictionary(), factory_);
  TupleStore* tuple_store = tuple_store_.get();
  return [tuple_store, id, read](Async::ActionHandler& handler) {
    return tuple_store->ReadBySubject(id, read->traveller, handler);
  };
}

ObjectPtr DbStoreTransaction::TakeRecent(const Common::Guid& id) {
  std::lock_guard<std::mutex> hold(recent_lock_);
  const auto found = std::lower_bound(
      recent_.begin(), recent_.end(), id,
      [](const std::pair<Common::Guid, ObjectPtr>& entry, const Common::Guid& key) { return entry.first < key; });
  if (found == recent_.end() || found->first != id) return nullptr;
  return std::move(found->second);
}

void DbStoreTransaction::ForgetRecent() {
  std::lock_guard<std::mutex> hold(recent_lock_);
  recent_.clear();
}

std::shared_ptr<Async::Job> DbStoreTransaction::CreateObject(const Por::View::Unit& object,
                                                             const ModificationResultPtr& result,
                                                             Async::ActionHandler& handler) {
  Async::SynchronizationSuppressor suppress;
  if (connection_ == nullptr) return Refuse(handler);
  cache_boost_.CountWrite(*connection_);
  wrote_ = true;
  return CompleteWith([&] {
    CheckObjectDepth(object);
    CheckObjectNames(object);
    const Common::Guid id = GetObjectId(object);
    TakeRecent(id);
    TupleStore* tuple_store = tuple_store_.get();
    Por::Flat::PredicateDictionary& dictionary = registry_->Dictionary();
    std::shared_ptr<const Por::View::Unit> copy = Por::Util::CopyUnitShared(object, factory_);
    auto exists = std::make_shared<TupleStore::ExistsFunction>();
    return Run({[tuple_store, id, exists](Async::ActionHandler& h) { return tuple_store->SubjectExists(id, *exists, h); },
                When([exists] { return (*exists)(); },
                     [copy](Async::ActionHandler& h) { return MakeObjectExistsAction(VELRUN_TAG(2), *copy)(h); }),
                MakeImmediateCall([result] { if (result) result->SetBefore(nullptr); }),
                RunAction([tuple_store, id, copy, &dictionary] {
                  std::shared_ptr<TupleInserter> recorder = tuple_store->CreateRecorder();
                  WriteUnitTuples(*copy, id, *recorder, dictionary);
                  return recorder->Complete();
                }),
                MakeImmediateCall([this, id, copy] { NoteElements(id, nullptr, id, copy); }),
                MakeImmediateCall([result, copy] { if (result) result->SetAfter(copy); })},
               handler);
  }, handler);
}

std::shared_ptr<Async::Job> DbStoreTransaction::UpdateObject(const Por::View::Unit& key,
                                                             const Por::View::Unit& patch,
                                                             const ModificationResultPtr& result,
                                                             Async::ActionHandler& handler) {
  Async::SynchronizationSuppressor suppress;
  if (connection_ == nullptr) return Refuse(handler);
  cache_boost_.CountWrite(*connection_);
  wrote_ = true;
  return CompleteWith([&] {
    struct Update {
      Async::Future<ObjectPtr> old;
      Async::Future<ObjectPtr> patched;
      Common::Guid new_id;
      bool changed = false;
      TupleStore::ExistsFunction taken;
      // The properties the patch alone changes, when that is all it changes.
      std::vector<Por::NameRef> patched_names;
    };
    CheckObjectDepth(patch);
    const Common::Guid id = GetIdByKey(key);
    auto update = std::make_shared<Update>();
    TupleStore* tuple_store = tuple_store_.get();
    Por::Flat::PredicateDictionary& dictionary = registry_->Dictionary();
    Por::Construction::UnitFactory& factory = factory_;
    const Por::View::Unit* key_unit = &key;
    const Por::View::Unit* patch_unit = &patch;
    auto moved = [update, id] { return update->new_id != id; };
    update->old.Get() = TakeRecent(id);
    return Run(
        {When([update] { return update->old.Get() == nullptr; }, ReadById(id, update->old)),
         When([update] { return update->old.Get() == nullptr; },
              [key_unit](Async::ActionHandler& h) { return MakeObjectNotFoundAction(VELRUN_TAG(3), *key_unit)(h); }),
         MakeImmediateCall([update, patch_unit, &factory] {
           CheckDiffNames(*patch_unit);
           update->patched.Get() = MakePatchedUnit(update->old.Get(), *patch_unit, factory);
           CheckObjectDepth(*update->patched.Get());
           update->new_id = GetObjectId(*update->patched.Get());
           // A new "DmlTimeStamp" alone is a change too: every store keeps the stamp of the last update.
           update->changed =
               FindPatchedProperties(*update->old.Get(), *patch_unit, *update->patched.Get(), update->patched_names)
                   ? PropertiesDiffer(*update->old.Get(), *update->patched.Get(), update->patched_names)
                   : !Por::Util::UnitsEqual(*update->patched.Get(), *update->old.Get());
         }),
         When(moved,
              [tuple_store, update](Async::ActionHandler& h) {
                return tuple_store->SubjectExists(update->new_id, update->taken, h);
              }),
         When([moved, update] { return moved() && update->taken(); },
              [update](Async::ActionHandler& h) {
                return MakeObjectExistsAction(VELRUN_TAG(4), *update->patched.Get())(h);
              }),
         MakeImmediateCall([result, update] { if (result) result->SetBefore(update->old.Get()); }),
         When([update, moved] { return update->changed && !moved(); },
              RunAction([tuple_store, update, id, &dictionary] {
                std::shared_ptr<DiffWriter> updater = tuple_store->CreateUpdater();
                if (update->patched_names.empty()) {
                  DiffTupleCollections(*update->old.Get(), *update->patched.Get(), id, *updater, dictionary);
                } else {
                  DiffPropertyTuples(*update->old.Get(), *update->patched.Get(), update->patched_names, id, *updater,
                                     dictionary);
                }
                return updater->Complete();
              })),
         When(moved, [tuple_store, id](Async::ActionHandler& h) { return tuple_store->DeleteBySubject(id, h); }),
         When(moved, RunAction([tuple_store, update, &dictionary] {
                std::shared_ptr<TupleInserter> recorder = tuple_store->CreateRecorder();
                WriteUnitTuples(*update->patched.Get(), update->new_id, *recorder, dictionary);
                return recorder->Complete();
              })),
         When([update] { return update->changed; },
              MakeImmediateCall([this, update, id] {
                NoteElements(id, update->old.Get(), update->new_id, update->patched.Get());
              })),
         MakeImmediateCall([result, update] {
           if (result) {
             result->SetAfter(update->changed ? update->patched.Get() : update->old.Get());
           }
         })},
        handler);
  }, handler);
}

std::shared_ptr<Async::Job> DbStoreTransaction::DeleteObject(const Por::View::Unit& key,
                                                             const ModificationResultPtr& result,
                                                             Async::ActionHandler& handler) {
  Async::SynchronizationSuppressor suppress;
  if (connection_ == nullptr) return Refuse(handler);
  cache_boost_.CountWrite(*connection_);
  wrote_ = true;
  return CompleteWith([&] {
    const Common::Guid id = GetIdByKey(key);
    Async::Future<ObjectPtr> old;
    old.Get() = TakeRecent(id);
    TupleStore* tuple_store = tuple_store_.get();
    const Por::View::Unit* key_unit = &key;
    return Run({When([old] { return old.Get() == nullptr; }, ReadById(id, old)),
                When([old] { return old.Get() == nullptr; },
                     [key_unit](Async::ActionHandler& h) {
                       return MakeObjectNotFoundAction(VELRUN_TAG(5), *key_unit)(h);
                     }),
                MakeImmediateCall([result, old] { if (result) result->SetBefore(old.Get()); }),
                [tuple_store, id](Async::ActionHandler& h) { return tuple_store->DeleteBySubject(id, h); },
                MakeImmediateCall([this, id, old] { NoteElements(id, old.Get(), id, nullptr); }),
                MakeImmediateCall([result] { if (result) result->SetAfter(nullptr); })},
               handler);
  }, handler);
}

std::shared_ptr<Async::Job> DbStoreTransaction::ReadCount(const ReportSpecification& request,
                                                          ObjectConsumer& consumer,
                                                          Async::ActionHandler& handler) const {
  Async::SynchronizationSuppressor suppress;
  if (connection_ == nullptr) return Refuse(handler);
  return CompleteWith([&] {
    struct Count {
      explicit Count(const ReportSpecification& r) : request(r) {}
      ReportSpecification request;
      uint32_t count = 0;
      Async::Future<std::shared_ptr<Por::Construction::Unit>> counter;
      // A count the query cannot decide reads the objects.
      struct Counted final : ObjectConsumer {
        explicit Counted(uint32_t& count) : count(count) {}
        void Consume(const ObjectPtr&) override { ++count; }
        uint32_t& count;
      } counted{count};
      std::unique_ptr<ReportSpecification> everything;
    };
    if (Common::Error malformed = CheckPatternConstraints(request)) return Async::CompleteWithResult(malformed, handler);
    auto count = std::make_shared<Count>(request);
    TupleStore* tuple_store = tuple_store_.get();
    Por::Construction::UnitFactory& factory = factory_;
    StoreCall counting;
    const bool tested =
        patterns_.Create(request.GetSharedPattern())->GetCoverage() == ObjectPattern::Coverage::kTested;
    if (tested && !QueryDecides(request.GetPattern(), true)) {
      // The query cannot count what it cannot decide: count what a read of the pattern delivers.
      count->everything = std::make_unique<ReportSpecification>(request.GetSharedPattern(), nullptr, factory);
      count->everything->AddKeys(request.GetKeys());
      counting = [this, count](Async::ActionHandler& h) {
        return ReadObjects(*count->everything, count->counted, h);
      };
    } else if (tested) {
      counting = [tuple_store, count](Async::ActionHandler& h) {
        return tuple_store->Count(count->request, count->count, h);
      };
    } else {
      // Every stored object is a composite with a key.
      IndexedPredicateRegistry* registry = registry_->Registry();
      counting = MakeImmediateCall([registry, count] {
        size_t stored = registry->SubjectCount();
        for (const Common::Guid& id : *count->request.GetKeys()) stored -= registry->FindSubjectId(id) != 0;
        count->count = static_cast<uint32_t>(stored);
      });
    }
    return Run({std::move(counting),
                MakeImmediateCall([count, &factory] {
                  count->counter.Get() = MakeCounterObjectResult(factory, count->request, count->count);
                }),
                MakeImmediateCall([count, &consumer] { consumer.Consume(count->counter.GetBase<Por::View::Unit>()); })},
               handler);
  }, handler);
}

namespace {

// Collects what a read rebuilds, with the object's id, for ordering and paging.
class Collecting final : public Por::Flat::Traveller::Consumer {
 public:
  bool Process(std::unique_ptr<Por::Construction::Unit>& unit) override {
    ObjectPtr object(std::move(unit));
    const Common::Guid id = GetObjectId(*object);
    objects.emplace_back(id, std::move(object));
    return false;
  }
  std::vector<std::pair<Common::Guid, ObjectPtr>> objects;
};

// The look-ups of a pattern (Dml::FindKeyLookups, FindValueLookups) at a property of the root whose
// name the rows write as it is: those of array elements (the arrays the element index serves), and
// those of whole values.
// Whether the rows write the path as it is (the predicate's text): properties of names of letters,
// digits and "_", at the root only unless `nested`.
bool IsPlainPath(const Common::WString& path, bool nested) {
  if (path.size() < 2 || path[0] != u'.' || path.back() == u'.') return false;
  for (size_t i = 1; i < path.size(); ++i) {
    const Common::WChar c = path[i];
    if (c == u'.' && nested && path[i - 1] != u'.') continue;
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_')) {
      return false;
    }
  }
  return true;
}

// Whether the rows of the look-up's predicate hold what it looks up: array elements, or a value that
// is one row (a composite of properties has rows below its path only).
bool RowHoldsValue(const KeyLookup& lookup) {
  if (lookup.element) return true;
  const int type = lookup.value != nullptr ? Por::Util::GetValueTypeIndex(*lookup.value) : Por::Type::kNil;
  return type != Por::Type::kNil && type != Por::Type::kComposite && type != Por::Type::kArray;
}

// The look-ups whose union holds every match of a pattern's "Or" (Dml::FindAlternativeLookups),
// when the rows serve each: a plain path, and a value its rows hold or none (the path's holders).
std::optional<std::vector<KeyLookup>> RowServedAlternatives(const Por::View::Unit& pattern) {
  std::optional<std::vector<KeyLookup>> lookups = FindAlternativeLookups(pattern);
  if (!lookups) return lookups;
  for (const KeyLookup& lookup : *lookups) {
    if (!IsPlainPath(lookup.path, true) || (lookup.value != nullptr && !RowHoldsValue(lookup))) return std::nullopt;
  }
  return lookups;
}

struct TopLevelLookups {
  explicit TopLevelLookups(const Por::View::Unit& pattern) {
    for (std::vector<KeyLookup> found : {FindKeyLookups(pattern), FindValueLookups(pattern)}) {
      for (KeyLookup& lookup : found) {
        if (!IsPlainPath(lookup.path, false)) continue;
        if (lookup.element) {
          elements.push_back(std::move(lookup));
        } else if (RowHoldsValue(lookup)) {
          values.push_back(std::move(lookup));
        }
      }
    }
  }
  TopLevelLookups() = default;

  std::vector<KeyLookup> elements;
  std::vector<KeyLookup> values;
};

Common::Guid SubjectOf(const Por::Flat::Tuple& tuple) {
  struct Visitor final : Por::Flat::NullTupleVisitor {
    void Subject(const Common::Guid& subject) override { id = subject; }
    Common::Guid id;
  } visitor;
  tuple.VisitSubject(visitor);
  return visitor.id;
}

// Rebuilds each row on its own, as a unit of its subject holding that one value (an array with the
// row's element, or the whole array of an ARRAY row), and enters it into a path of an index.
class RowIndexer final : public Por::Flat::TupleProcessor {
 public:
  RowIndexer(KeyValueIndex& index, const KeyLookup& lookup, Por::Flat::PredicateDictionary& dictionary,
             Por::Construction::UnitFactory& factory)
      : index_(index), lookup_(lookup), dictionary_(dictionary), factory_(factory) {}

  bool Process(const Por::Flat::Tuple& tuple) override {
    const Common::Guid subject = SubjectOf(tuple);
    struct Rebuilt final : Por::Flat::Traveller::Consumer {
      bool Process(std::unique_ptr<Por::Construction::Unit>& built) override {
        unit = std::move(built);
        return false;
      }
      std::unique_ptr<Por::Construction::Unit> unit;
    } rebuilt;
    Por::Flat::Traveller traveller(rebuilt, dictionary_, factory_);
    traveller.Process(tuple);
    traveller.Finish();
    if (rebuilt.unit != nullptr) index_.AddToPath(lookup_, subject, *rebuilt.unit);
    return false;
  }
  void Finish() override {}

 private:
  KeyValueIndex& index_;
  const KeyLookup& lookup_;
  Por::Flat::PredicateDictionary& dictionary_;
  Por::Construction::UnitFactory& factory_;
};

// Collects the subject of every row.
class SubjectCollector final : public Por::Flat::TupleProcessor {
 public:
  bool Process(const Por::Flat::Tuple& tuple) override {
    subjects.push_back(SubjectOf(tuple));
    return false;
  }
  void Finish() override {}
  std::vector<Common::Guid> subjects;
};

// Fills the look-up's path of `registry`'s element index, when it is not indexed yet, from the rows
// of its predicate, into an index of its own that is moved into the store's once complete (a failed
// read leaves nothing half filled). `indexers` keeps the row readers until the read has ended.
std::vector<StoreCall> FillPath(const KeyLookup& lookup, DbStoreRegistry* registry, TupleStore* tuple_store,
                                Por::Construction::UnitFactory* factory,
                                std::shared_ptr<std::vector<std::unique_ptr<RowIndexer>>> indexers) {
  auto fresh = std::make_shared<KeyValueIndex>();
  return std::vector<StoreCall>{
      [indexers, registry, tuple_store, factory, fresh, &lookup](Async::ActionHandler& h) {
        if (!fresh->BeginPath(lookup)) return Async::CompleteWithSuccess(h);
        indexers->push_back(std::make_unique<RowIndexer>(*fresh, lookup, registry->Dictionary(), *factory));
        return tuple_store->ReadPredicate(Common::ToUtf8(lookup.path), *indexers->back(), h);
      },
      MakeImmediateCall([registry, fresh, &lookup] { registry->Elements().TakePath(*fresh, lookup); })};
}

// Past this many candidates of the element index, a query that looks a value up selects instead.
constexpr size_t kFewElementCandidates = 16;
// An "Or" of look-ups reads its candidates by subject up to this many, or a quarter of the store.
constexpr size_t kSomeCandidates = 1000;

bool IsBoundTrait(const char* name) {
  for (const char* bound : {"Greater", "GreaterEqual", "Less", "LessEqual"}) {
    if (std::strcmp(name, bound) == 0) return true;
  }
  return false;
}

// The sort key of a page the query can order and cut itself: a limited read sorted by one integer
// key (no QWord, which the index rows may not order as numbers) at a top-level property that the
// pattern bounds, with bounds of the key's type alone. Every object the query selects then holds
// the key, and the query orders them as the key's units compare. Null for any other read.
std::unique_ptr<Por::Util::SortingSpec> QueryOrderedKey(const ReportSpecification& request) {
  if (!request.HasLimit() || request.HasCounter()) return nullptr;
  const std::shared_ptr<std::vector<Por::Util::SortingSpec>> keys = request.GetSorting();
  if (keys == nullptr || keys->size() != 1) return nullptr;
  const Por::Util::SortingSpec& key = keys->front();
  if (key.value_type < Por::Type::kBoolean || key.value_type > Por::Type::kSQWord ||
      key.value_type == Por::Type::kQWord)
    return nullptr;
  if (key.path.size() < 2 || key.path[0] != u'.' ||
      key.path.find_first_of(u".^", 1) != Common::WString::npos)
    return nullptr;
  const Por::View::Unit* unit = Por::Util::FindUnitAlongPath(key.path, request.GetPattern());
  if (unit == nullptr || Por::Util::GetValueTypeIndex(*unit) != key.value_type) return nullptr;
  size_t bounds = 0;
  bool other = false;
  auto each = Por::MakeProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
    if (IsBoundTrait(trait.GetName().GetText()) && Por::Util::GetValueTypeIndex(trait.GetValue()) == key.value_type)
      ++bounds;
    else
      other = true;
    return other;
  });
  unit->GetTraits().ForEach(each);
  if (bounds == 0 || other) return nullptr;
  return std::make_unique<Por::Util::SortingSpec>(key);
}

// The smallest value of an integer type the query can order (see QueryOrderedKey), bound to itself
// with "GreaterEqual": at a pattern's property it asks for any value of that type.
std::unique_ptr<Por::Construction::Unit> AnyValueOf(int type, Por::Construction::UnitFactory& factory) {
  auto least = [&]() -> std::unique_ptr<Por::Construction::Unit> {
    switch (type) {
      case Por::Type::kBoolean: return factory.CreateBoolean(false);
      case Por::Type::kByte: return factory.CreateByte(0);
      case Por::Type::kSByte: return factory.CreateSByte(INT8_MIN);
      case Por::Type::kWord: return factory.CreateWord(0);
      case Por::Type::kSWord: return factory.CreateSWord(INT16_MIN);
      case Por::Type::kDWord: return factory.CreateDWord(0);
      case Por::Type::kSDWord: return factory.CreateSDWord(INT32_MIN);
      case Por::Type::kSQWord: return factory.CreateSQWord(INT64_MIN);
      default: return nullptr;
    }
  };
  std::unique_ptr<Por::Construction::Unit> unit = least();
  if (unit != nullptr) Por::Util::AddTrait(*unit, "GreaterEqual", least(), factory);
  return unit;
}

// A limited read sorted as QueryOrderedKey requires, but whose pattern does not name the key at
// all (the first page of a long delete), split in two queries that together select what the
// request's pattern selects: `ordered` asks for a key of the key's type (so the query orders and
// cuts its page), `rest` for every other match (no key, or one of another type: few, as a rule).
// False when the request is of another kind or a query could not decide a split pattern.
// The sort key of a limited read that SplitByKey or SplitEverythingByKey may split: one integer key
// (not a QWord) at a top-level property. None for any other read.
std::optional<Por::Util::SortingSpec> SplittableKey(const ReportSpecification& request) {
  if (!request.HasLimit() || request.HasCounter()) return std::nullopt;
  const std::shared_ptr<std::vector<Por::Util::SortingSpec>> keys = request.GetSorting();
  if (keys == nullptr || keys->size() != 1) return std::nullopt;
  const Por::Util::SortingSpec& key = keys->front();
  if (key.value_type == Por::Type::kQWord || key.path.size() < 2 || key.path[0] != u'.' ||
      key.path.find_first_of(u".^", 1) != Common::WString::npos)
    return std::nullopt;
  return key;
}

bool SplitByKey(const ReportSpecification& request, Por::Construction::UnitFactory& factory,
                std::unique_ptr<ReportSpecification>& ordered, std::unique_ptr<ReportSpecification>& rest) {
  const std::optional<Por::Util::SortingSpec> sorted = SplittableKey(request);
  if (!sorted) return false;
  const Por::Util::SortingSpec& key = *sorted;
  const Por::View::Unit& pattern = request.GetPattern();
  if (Por::Util::GetValueTypeIndex(pattern) != Por::Type::kComposite ||
      Por::Util::FindUnitAlongPath(key.path, pattern) != nullptr)
    return false;
  std::unique_ptr<Por::Construction::Unit> any = AnyValueOf(key.value_type, factory);
  if (any == nullptr) return false;
  Common::WString parent = key.path;
  const Por::NameRef name = Por::Util::SplitPath(parent);
  std::unique_ptr<Por::Construction::Unit> keyed = Por::Util::CopyUnit(pattern, factory);
  std::unique_ptr<Por::Construction::Unit> others = Por::Util::CopyUnit(pattern, factory);
  std::unique_ptr<Por::Construction::Unit> holder = factory.CreateComposite();
  Por::Util::AddPropertyCopy(*keyed, name, *any, factory);
  Por::Util::AddProperty(*holder, name, std::move(any), factory);
  Por::Util::AddTrait(*others, "Not", std::move(holder), factory);
  if (!QueryDecides(*keyed, true) || !QueryDecides(*others, true)) return false;
  ordered = std::make_unique<ReportSpecification>(
      ReportSpecification(std::shared_ptr<const Por::View::Unit>(std::move(keyed)), request.GetViewSpec().options,
                          factory)
          .WithoutOffset());
  if (QueryOrderedKey(*ordered) == nullptr) return false;
  rest = std::make_unique<ReportSpecification>(std::shared_ptr<const Por::View::Unit>(std::move(others)), nullptr,
                                               factory);
  rest->AddKeys(request.GetKeys());
  return true;
}

// A limited read sorted as SplitByKey requires whose pattern admits every object (the first page
// of a delete of everything): `ordered` asks for a key of the key's type, so the query orders and
// cuts its page; `keyed` counts the objects that hold one.
// False for any other read.
bool SplitEverythingByKey(const ReportSpecification& request, Por::Construction::UnitFactory& factory,
                          std::unique_ptr<ReportSpecification>& ordered, std::unique_ptr<ReportSpecification>& keyed) {
  const std::optional<Por::Util::SortingSpec> key = SplittableKey(request);
  if (!key) return false;
  std::unique_ptr<Por::Construction::Unit> any = AnyValueOf(key->value_type, factory);
  if (any == nullptr) return false;
  Common::WString parent = key->path;
  const Por::NameRef name = Por::Util::SplitPath(parent);
  std::unique_ptr<Por::Construction::Unit> holder = factory.CreateComposite();
  Por::Util::AddProperty(*holder, name, std::move(any), factory);
  const std::shared_ptr<const Por::View::Unit> pattern(std::move(holder));
  ordered = std::make_unique<ReportSpecification>(
      ReportSpecification(pattern, request.GetViewSpec().options, factory).WithoutOffset());
  if (QueryOrderedKey(*ordered) == nullptr) return false;
  std::unique_ptr<Por::Construction::Unit> counted = factory.CreateComposite();
  ReportOptions::EnableCounter(*counted, factory);
  keyed = std::make_unique<ReportSpecification>(pattern, std::shared_ptr<const Por::View::Unit>(std::move(counted)),
                                                factory);
  keyed->AddKeys(request.GetKeys());
  return true;
}

// The request's pattern whose unit at the key's path also asks for the key's value in `last`:
// the objects that tie with it.
ReportSpecification TiesOf(const ReportSpecification& request, const Por::Util::SortingSpec& key,
                           const Por::View::Unit& last, Por::Construction::UnitFactory& factory) {
  std::unique_ptr<Por::Construction::Unit> pattern = Por::Util::CopyUnit(request.GetPattern(), factory);
  Por::Util::AddTrait(Por::Util::GetConstructionUnitByPath(key.path, *pattern), "EqualValue",
                      Por::Util::CopyUnitValue(Por::Util::GetUnitByPath(key.path, last), factory), factory);
  ReportSpecification ties(std::shared_ptr<const Por::View::Unit>(std::move(pattern)), nullptr, factory);
  ties.AddKeys(request.GetKeys());
  return ties;
}

}  // namespace

StoreCall DbStoreTransaction::FindByElements(std::vector<KeyLookup> lookups, std::vector<KeyLookup> narrowing,
                                             size_t most, const ReportSpecification::KeySet& left_out,
                                             std::vector<Common::Guid>& subjects, bool& selects) const {
  struct Find {
    std::vector<KeyLookup> lookups;
    std::vector<KeyLookup> narrowing;
    const KeyLookup* chosen = nullptr;
    std::shared_ptr<std::vector<std::unique_ptr<RowIndexer>>> indexers =
        std::make_shared<std::vector<std::unique_ptr<RowIndexer>>>();
  };
  auto find = std::make_shared<Find>();
  find->lookups = std::move(lookups);
  find->narrowing = std::move(narrowing);
  DbStoreRegistry* registry = registry_.get();
  TupleStore* tuple_store = tuple_store_.get();
  Por::Construction::UnitFactory* factory = &factory_;
  auto fill = [find, registry, tuple_store, factory](const KeyLookup& lookup) {
    return FillPath(lookup, registry, tuple_store, factory, find->indexers);
  };
  return [find, registry, fill, most, &left_out, &subjects, &selects](Async::ActionHandler& handler) {
    KeyValueIndex& index = registry->Elements();
    for (const KeyLookup& lookup : find->lookups) {
      if (index.Indexes(lookup)) {
        find->chosen = &lookup;
        break;
      }
    }
    std::vector<StoreCall> steps;
    if (find->chosen == nullptr) {
      find->chosen = &find->lookups.front();
      steps = fill(*find->chosen);
    }
    for (const KeyLookup& lookup : find->narrowing) {
      if (index.Indexes(lookup)) continue;
      for (StoreCall& step : fill(lookup)) steps.push_back(std::move(step));
    }
    steps.push_back(MakeImmediateCall([find, registry, most, &left_out, &subjects, &selects] {
      std::vector<Common::Guid> ids;
      KeyValueIndex& elements = registry->Elements();
      // More than `most` candidates, or no room left for the path: the query's one pass costs
      // less than reading that many subjects one by one.
      if (!elements.FindIndexed(*find->chosen, ids, most)) {
        selects = true;
        return;
      }
      elements.KeepPossibleHolders(find->narrowing, ids);
      for (const Common::Guid& id : ids) {
        if (left_out.empty() || left_out.count(id) == 0) subjects.push_back(id);
      }
      std::sort(subjects.begin(), subjects.end());
    }));
    return RunInTurn(std::move(steps), handler);
  };
}

StoreCall DbStoreTransaction::FindByAlternatives(std::vector<KeyLookup> lookups, size_t most,
                                                 const ReportSpecification::KeySet& left_out,
                                                 std::vector<Common::Guid>& subjects, bool& selects) const {
  struct Find {
    std::vector<KeyLookup> lookups;
    std::shared_ptr<std::vector<std::unique_ptr<RowIndexer>>> indexers =
        std::make_shared<std::vector<std::unique_ptr<RowIndexer>>>();
    SubjectCollector holders;
  };
  auto find = std::make_shared<Find>();
  find->lookups = std::move(lookups);
  DbStoreRegistry* registry = registry_.get();
  TupleStore* tuple_store = tuple_store_.get();
  Por::Construction::UnitFactory* factory = &factory_;
  return [find, registry, tuple_store, factory, most, &left_out, &subjects, &selects](Async::ActionHandler& handler) {
    std::vector<StoreCall> steps;
    std::set<std::string> holder_predicates;
    for (const KeyLookup& lookup : find->lookups) {
      if (lookup.value != nullptr) {
        if (registry->Elements().Indexes(lookup)) continue;
        bool filling = false;  // an earlier look-up of the same path fills it
        for (const KeyLookup& earlier : find->lookups) {
          if (&earlier == &lookup) break;
          filling = filling || (earlier.value != nullptr && earlier.path == lookup.path);
        }
        if (filling) continue;
        for (StoreCall& step : FillPath(lookup, registry, tuple_store, factory, find->indexers))
          steps.push_back(std::move(step));
        continue;
      }
      // A unit at the path has a row there, or (a composite of properties) rows below it.
      const std::string path = Common::ToUtf8(lookup.path);
      registry->Registry()->ForEachPredicate([&](int32_t, const Por::Flat::CompliedPredicate& predicate) {
        const std::string& text = registry->Dictionary().Render(predicate);
        if (text.compare(0, path.size(), path) == 0 &&
            (text.size() == path.size() || text[path.size()] == '.' || text[path.size()] == '^'))
          holder_predicates.insert(text);
      });
    }
    for (const std::string& predicate : holder_predicates) {
      steps.push_back([find, tuple_store, predicate](Async::ActionHandler& h) {
        return tuple_store->ReadPredicate(predicate, find->holders, h);
      });
    }
    steps.push_back(MakeImmediateCall([find, registry, most, &left_out, &subjects, &selects] {
      std::vector<Common::Guid> ids = std::move(find->holders.subjects);
      for (const KeyLookup& lookup : find->lookups) {
        if (lookup.value == nullptr) continue;
        std::vector<Common::Guid> found;
        if (!registry->Elements().FindIndexed(lookup, found, most)) {
          selects = true;
          return;
        }
        ids.insert(ids.end(), found.begin(), found.end());
      }
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      if (ids.size() > most) {
        selects = true;
        return;
      }
      for (const Common::Guid& id : ids) {
        if (left_out.empty() || left_out.count(id) == 0) subjects.push_back(id);
      }
    }));
    return RunInTurn(std::move(steps), handler);
  };
}

std::shared_ptr<Async::Job> DbStoreTransaction::ReadObjects(const ReportSpecification& request,
                                                            ObjectConsumer& consumer,
                                                            Async::ActionHandler& handler) const {
  Async::SynchronizationSuppressor suppress;
  if (connection_ == nullptr) return Refuse(handler);
  return CompleteWith([&] {
    struct Read {
      Read(const ReportSpecification& r, ReportSpecification selecting, Por::Flat::PredicateDictionary& dictionary,
           Por::Construction::UnitFactory& factory)
          : request(r),
            selection(std::move(selecting)),
            traveller(collected, dictionary, factory),
            tie_traveller(collected, dictionary, factory) {
        selection.AddKeys(r.GetKeys());
      }
      ReportSpecification request;
      // The pattern the query decides and the left-out ids; order and page are made after the
      // query, which orders and cuts the page too where `key` is set.
      ReportSpecification selection;
      Collecting collected;
      Por::Flat::Traveller traveller;
      std::unique_ptr<ObjectPattern> pattern;  // set when every subject is read and tested
      std::vector<Common::Guid> subjects;
      size_t next = 0;
      std::unique_ptr<Por::Util::SortingSpec> key;
      std::unique_ptr<ReportSpecification> ties;
      Por::Flat::Traveller tie_traveller;
      std::unique_ptr<ReportSpecification> rest;  // the matches `selection` leaves to a query of their own
      std::unique_ptr<ReportSpecification> keyed;  // every object holding the key, when that may be all
      uint32_t keyed_count = 0;
      bool all_keyed = false;
      bool selects = false;  // the element index cannot narrow the read: the query selects
    };
    if (Common::Error malformed = CheckPatternConstraints(request)) return Async::CompleteWithResult(malformed, handler);
    if (request.GetLimit() == 0) return Async::CompleteWithSuccess(handler);
    std::unique_ptr<ObjectPattern> pattern = patterns_.Create(request.GetSharedPattern());
    std::shared_ptr<const Por::View::Unit> queried = request.GetSharedPattern();
    bool queries = pattern->GetCoverage() == ObjectPattern::Coverage::kTested;
    bool filters = false;
    if (queries && !QueryDecides(request.GetPattern(), true)) {
      // The query selects what its relaxed pattern selects; the request's own pattern then tests.
      queried = RelaxForQuery(request.GetPattern(), true, factory_);
      queries = patterns_.Create(queried)->GetCoverage() == ObjectPattern::Coverage::kTested;
      filters = true;
    }
    // A page the query orders and cuts need not read every match: bound pages of a long delete
    // then cost the same however many objects follow them.
    std::unique_ptr<Por::Util::SortingSpec> key = queries && !filters ? QueryOrderedKey(request) : nullptr;
    // So can the first such page, which has no bound yet: the objects holding the key are ordered
    // and cut by the query, the others read whole.
    std::unique_ptr<ReportSpecification> ordered;
    std::unique_ptr<ReportSpecification> rest;
    if (queries && !filters && key == nullptr && SplitByKey(request, factory_, ordered, rest))
      key = QueryOrderedKey(*ordered);
    // A pattern that admits every object: when a count shows that every object holds such a key
    // (every object of a core's store holds its stamp), the query orders and cuts the page too;
    // otherwise every object is read.
    std::unique_ptr<ReportSpecification> keyed;
    if (!queries && !filters && SplitEverythingByKey(request, factory_, ordered, keyed)) key = QueryOrderedKey(*ordered);
    auto read = std::make_shared<Read>(
        request,
        ordered != nullptr ? std::move(*ordered)
        : key != nullptr   ? request.WithoutOffset()
                           : ReportSpecification(std::move(queried), nullptr, factory_),
        registry_->Dictionary(), factory_);
    read->key = std::move(key);
    read->rest = std::move(rest);
    read->keyed = std::move(keyed);
    TupleStore* tuple_store = tuple_store_.get();
    Por::Construction::UnitFactory* units = &factory_;
    StoreCall selecting;
    // Reads the objects of read->subjects one by one, by subject.
    const StoreCall read_subjects = [tuple_store, read](Async::ActionHandler& h) {
      return RunInTurn(
          [tuple_store, read]() -> StoreCall {
            if (read->next == read->subjects.size()) return nullptr;
            const Common::Guid id = read->subjects[read->next++];
            return [tuple_store, read, id](Async::ActionHandler& inner) {
              return tuple_store->ReadBySubject(id, read->traveller, inner);
            };
          },
          h);
    };
    TopLevelLookups top_level = filters ? TopLevelLookups(read->request.GetPattern()) : TopLevelLookups();
    const bool by_elements = !top_level.elements.empty();
    // An "Or" of look-ups the query cannot decide (the names a path may match): the union of their
    // candidates is read by subject and tested; past kSomeCandidates and a quarter of the store the
    // query selects.
    std::optional<std::vector<KeyLookup>> alternatives;
    if (filters && !by_elements) alternatives = RowServedAlternatives(read->request.GetPattern());
    // Reads every stored subject, the left-out ones left out, and tests each.
    IndexedPredicateRegistry* registry = registry_->Registry();
    const StoreCall walk = [read, registry, read_subjects](Async::ActionHandler& h) {
      const ReportSpecification::KeySet& left_out = *read->request.GetKeys();
      read->subjects.clear();
      registry->ForEachSubject([&](const Common::Guid& id) {
        if (left_out.empty() || left_out.count(id) == 0) read->subjects.push_back(id);
      });
      std::sort(read->subjects.begin(), read->subjects.end());
      return read_subjects(h);
    };
    // Finds the candidates, then reads them by subject, or, when `find` says so, selects (or reads
    // every subject where the query selects nothing).
    auto find_then_read = [tuple_store, read, read_subjects, walk, queries](StoreCall find) -> StoreCall {
      return [find, tuple_store, read, read_subjects, walk, queries](Async::ActionHandler& h) {
        return RunInTurn({find,
                          [tuple_store, read, read_subjects, walk, queries](Async::ActionHandler& walking) {
                            if (!read->selects) return read_subjects(walking);
                            if (!queries) return walk(walking);
                            return tuple_store->Select(read->selection, read->traveller, walking);
                          }},
                         h);
      };
    };
    if (alternatives) {
      read->pattern = std::move(pattern);
      selecting = find_then_read(FindByAlternatives(std::move(*alternatives),
                                                    std::max(registry->SubjectCount() / 4, kSomeCandidates),
                                                    *read->request.GetKeys(), read->subjects, read->selects));
    } else if (by_elements) {
      // What the query cannot decide but the element index narrows (the children of a parent): the
      // candidates are read by subject and tested. A query that still looks a value up (a child's
      // name) may read fewer objects than a parent of many children has: past a few candidates,
      // the query selects.
      read->pattern = std::move(pattern);
      const Por::View::Unit& relaxed = read->selection.GetPattern();
      const bool looks_up = !FindKeyLookups(relaxed).empty() || !FindValueLookups(relaxed).empty();
      // The candidates are narrowed by the values the pattern looks up too (a child's name), from
      // their own paths of the index: only the objects that hold them are read.
      selecting = find_then_read(FindByElements(std::move(top_level.elements), std::move(top_level.values),
                                                looks_up ? kFewElementCandidates : SIZE_MAX,
                                                *read->request.GetKeys(), read->subjects, read->selects));
    } else if (queries || read->keyed != nullptr) {
      if (filters) read->pattern = std::move(pattern);
      selecting = [tuple_store, read](Async::ActionHandler& h) {
        return tuple_store->Select(read->selection, read->traveller, h);
      };
      if (read->key != nullptr) {
        // The query cut its page among objects of equal keys in its own order: the objects that tie
        // with the page's last key are all read, and the order below picks among them.
        selecting = [selecting, tuple_store, read, units](Async::ActionHandler& h) {
          return RunInTurn(
              {selecting,
               When([read] { return read->collected.objects.size() >= read->selection.GetLimit(); },
                    [tuple_store, read, units](Async::ActionHandler& inner) {
                      const std::vector<Por::Util::SortingSpec> keys{*read->key};
                      const auto& objects = read->collected.objects;
                      const auto last = std::max_element(
                          objects.begin(), objects.end(),
                          [&keys](const std::pair<Common::Guid, ObjectPtr>& a,
                                  const std::pair<Common::Guid, ObjectPtr>& b) {
                            return Por::Util::CompareByKeys(*a.second, *b.second, keys) < 0;
                          });
                      read->ties = std::make_unique<ReportSpecification>(
                          TiesOf(read->selection, *read->key, *last->second, *units));
                      return tuple_store->Select(*read->ties, read->tie_traveller, inner);
                    }),
               MakeImmediateCall([read] {
                 // The ties read again what the page holds already.
                 auto& objects = read->collected.objects;
                 std::stable_sort(objects.begin(), objects.end(),
                                  [](const auto& a, const auto& b) { return a.first < b.first; });
                 objects.erase(std::unique(objects.begin(), objects.end(),
                                           [](const auto& a, const auto& b) { return a.first == b.first; }),
                               objects.end());
               }),
               When([read] { return read->rest != nullptr; },
                    [tuple_store, read](Async::ActionHandler& inner) {
                      return tuple_store->Select(*read->rest, read->traveller, inner);
                    })},
              h);
        };
      }
    }
    if (!queries && !by_elements && !alternatives) {
      read->pattern = std::move(pattern);
      if (read->keyed != nullptr) {
        selecting = [selecting, walk, tuple_store, read, registry](Async::ActionHandler& h) {
          return RunInTurn({[tuple_store, read](Async::ActionHandler& inner) {
                              return tuple_store->Count(*read->keyed, read->keyed_count, inner);
                            },
                            MakeImmediateCall([read, registry] {
                              size_t stored = registry->SubjectCount();
                              for (const Common::Guid& id : *read->request.GetKeys())
                                stored -= registry->FindSubjectId(id) != 0;
                              read->all_keyed = read->keyed_count == stored;
                            }),
                            When([read] { return read->all_keyed; }, selecting),
                            When([read] { return !read->all_keyed; }, walk)},
                           h);
        };
      } else {
        selecting = std::move(walk);
      }
    }
    return Run(
        {std::move(selecting), MakeImmediateCall([this, read, &consumer] {
           auto& objects = read->collected.objects;
           if (read->pattern != nullptr) {
             objects.erase(std::remove_if(objects.begin(), objects.end(),
                                          [&](const std::pair<Common::Guid, ObjectPtr>& o) {
                                            return !read->pattern->Matches(*o.second);
                                          }),
                           objects.end());
           }
           const size_t offset = read->request.GetOffset();
           if (offset >= objects.size()) return;
           const size_t limit = read->request.GetLimit();
           const size_t end = objects.size() - offset > limit ? offset + limit : objects.size();
           const auto keys = read->request.GetSorting();
           auto before = [&keys](const std::pair<Common::Guid, ObjectPtr>& a, const std::pair<Common::Guid, ObjectPtr>& b) {
             if (keys != nullptr) {
               const int order = Por::Util::CompareByKeys(*a.second, *b.second, *keys);
               if (order != 0) return order < 0;
             }
             return a.first < b.first;
           };
           std::partial_sort(objects.begin(), objects.begin() + static_cast<std::ptrdiff_t>(end), objects.end(), before);
           {
             std::lock_guard<std::mutex> hold(recent_lock_);
             recent_.clear();
             if (end - offset <= kRecentObjects) {
               const auto first = objects.begin() + static_cast<std::ptrdiff_t>(offset);
               recent_.assign(first, first + static_cast<std::ptrdiff_t>(end - offset));
               std::stable_sort(recent_.begin(), recent_.end(),
                                [](const auto& a, const auto& b) { return a.first < b.first; });
             }
           }
           // "ReverseReportOrder" delivers the page from its end.
           if (read->request.IsReverseReportOrder()) {
             for (size_t i = end; i > offset; --i) consumer.Consume(objects[i - 1].second);
           } else {
             for (size_t i = offset; i < end; ++i) consumer.Consume(objects[i].second);
           }
         })},
        handler);
  }, handler);
}

std::shared_ptr<Async::Job> DbStoreTransaction::SelectObjectByKey(const Por::View::Unit& key,
                                                                  ObjectConsumer& consumer,
                                                                  Async::ActionHandler& handler) const {
  Async::SynchronizationSuppressor suppress;
  if (connection_ == nullptr) return Refuse(handler);
  return CompleteWith([&] {
    Async::Future<ObjectPtr> found;
    return Run({ReadById(GetIdByKey(key), found),
                MakeImmediateCall([found, &consumer] {
                  if (found.Get() != nullptr) consumer.Consume(found.Get());
                })},
               handler);
  }, handler);
}

std::shared_ptr<Async::Job> DbStoreTransaction::Commit(Async::ActionHandler& handler) {
  if (connection_ == nullptr) return Refuse(handler);
  ForgetRecent();
  if (tuple_store_ != nullptr) tuple_store_->OnCommit();
  std::vector<RegistryChange> changes = ReleaseTupleStore();
  cache_boost_.End(*connection_);
  std::shared_ptr<SharedTransactionOutcome> outcome = shared_ != nullptr ? shared_->CurrentOutcome() : nullptr;
  return Ending::Create(Ending::kCommit, std::move(connection_), registry_, std::move(changes), std::move(outcome),
                        failed_ || running_, wrote_, handler)
      ->Start();
}

std::shared_ptr<Async::Job> DbStoreTransaction::Rollback(Async::ActionHandler& handler) {
  if (connection_ == nullptr) return Async::CompleteWithSuccess(handler);
  ForgetRecent();
  registry_->Undo(ReleaseTupleStore(), wrote_);
  cache_boost_.End(*connection_);
  return Ending::Create(Ending::kRollback, std::move(connection_), registry_, {}, nullptr, false, false, handler)
      ->Start();
}

}  // namespace Dml
