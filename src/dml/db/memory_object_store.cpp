#include "dml/db/memory_object_store.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "async/errors.h"
#include "async/start_cancellation.h"
#include "dml/client/options/errors.h"
#include "dml/client/options/pattern_constraints.h"
#include "dml/client/options/report_options.h"
#include "dml/client/options/report_specification.h"
#include "dml/db/read_work.h"
#include "dml/dml_error.h"
#include "dml/object_depth.h"
#include "dml/object_key.h"
#include "dml/object_names.h"
#include "dml/stores/iterable_transaction.h"
#include "dml/stores/modification_results.h"
#include "dml/stores/run_in_turn.h"
#include "por/in_memory_copy.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/apply_diff.h"
#include "por/util/copy_unit.h"
#include "por/util/sort_keys.h"
#include "por/util/traits.h"
#include "por/value_type_index.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/db/memory_object_store.cpp");
// Few enough candidates to take the first look-up that finds them.
constexpr size_t kFewCandidates = 16;
// How many objects a read passes between two looks at its start's cancel.
constexpr size_t kObjectsBetweenCancelChecks = 64;

// Adds what a read tested to the process's read work when the read ends.
class CountTested {
 public:
  explicit CountTested(const size_t& tested) : tested_(tested) {}
  ~CountTested() { AddObjectsTested(tested_); }

 private:
  const size_t& tested_;
};

// A sort by ascending "DmlTimeStamp" and nothing else.
bool IsStampOrder(const std::vector<Por::Util::SortingSpec>* keys) {
  return keys != nullptr && keys->size() == 1 && (*keys)[0].path == u".DmlTimeStamp" && !(*keys)[0].descending;
}

}  // namespace

class MemoryObjectStore::Transaction final : public IterableObjectStoreTransaction {
 public:
  explicit Transaction(MemoryObjectStore& store) : IterableObjectStoreTransaction(store.factory_), store_(store) {}

  ~Transaction() override { Undo(); }

  std::shared_ptr<Async::Job> CreateObject(const Por::View::Unit& object, const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override {
    return CompleteNow([&]() -> Common::Error {
      CheckObjectDepth(object);
      CheckObjectNames(object);
      const Common::Guid id = GetObjectId(object);
      if (store_.objects_.Find(id) != nullptr) return Errors::MakeObjectExists(VELRUN_TAG(1), object);
      ObjectPtr copy = store_.CopyForStore(object);
      ReserveLogEntry();
      store_.AddNew(id, copy);
      undo_.emplace_back(id, nullptr);
      NotifyModification(result, nullptr, copy);
      return {};
    }, handler);
  }

  // An update that changes the key moves the object to its new id, unless another object holds it.
  std::shared_ptr<Async::Job> UpdateObject(const Por::View::Unit& key, const Por::View::Unit& patch,
                                           const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override {
    return CompleteNow([&]() -> Common::Error {
      const Common::Guid id = GetIdByKey(key);
      const ObjectPtr* found = store_.objects_.Find(id);
      if (found == nullptr) return Errors::MakeObjectNotFound(VELRUN_TAG(2), key);
      ObjectPtr old = *found;
      CheckObjectDepth(patch);
      CheckDiffNames(patch);
      ObjectPtr updated = store_.Patched(old, patch);
      CheckObjectDepth(*updated);
      const Common::Guid new_id = GetObjectId(*updated);
      if (new_id != id) {
        if (store_.objects_.Find(new_id) != nullptr) return Errors::MakeObjectExists(VELRUN_TAG(3), *updated);
        Put(id, nullptr);
      }
      Put(new_id, updated);
      NotifyModification(result, old, updated);
      return {};
    }, handler);
  }

  std::shared_ptr<Async::Job> DeleteObject(const Por::View::Unit& key, const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override {
    return CompleteNow([&]() -> Common::Error {
      const Common::Guid id = GetIdByKey(key);
      const ObjectPtr* found = store_.objects_.Find(id);
      if (found == nullptr) return Errors::MakeObjectNotFound(VELRUN_TAG(4), key);
      ObjectPtr old = *found;
      Put(id, nullptr);
      NotifyModification(result, old, nullptr);
      return {};
    }, handler);
  }

  // Offset, limit and sorting play no part; the ids the request leaves out are not counted, as a
  // read leaves them out. A pattern that covers objects whatever they hold counts without reading
  // them.
  std::shared_ptr<Async::Job> ReadCount(const ReportSpecification& request, ObjectConsumer& consumer,
                                        Async::ActionHandler& handler) const override {
    return CompleteNow([&]() -> Common::Error {
      if (Common::Error malformed = CheckPatternConstraints(request)) return malformed;
      const std::unique_ptr<ObjectPattern> pattern = store_.patterns_.Create(request.GetSharedPattern());
      const ReportSpecification::KeySet& left_out = *request.GetKeys();
      size_t count = 0;
      switch (pattern->GetCoverage()) {
        case ObjectPattern::Coverage::kEveryObject:
          count = store_.objects_.size();
          for (const Common::Guid& id : left_out) count -= store_.objects_.Find(id) != nullptr;
          break;
        case ObjectPattern::Coverage::kEveryComposite:
          count = store_.objects_.CountComposites();
          for (const Common::Guid& id : left_out) {
            const ObjectPtr* found = store_.objects_.Find(id);
            count -= found != nullptr && Por::Util::GetValueTypeIndex(**found) == Por::Type::kComposite;
          }
          break;
        case ObjectPattern::Coverage::kTested: {
          size_t tested = 0;
          const CountTested counted(tested);
          auto test = [&](const Common::Guid& id, const ObjectPtr& object) {
            if (!left_out.empty() && left_out.count(id) != 0) return;
            ++tested;
            count += pattern->Matches(*object);
          };
          std::vector<Common::Guid> candidates;
          if (store_.FindCandidates(*pattern, candidates)) {
            for (const Common::Guid& id : candidates) {
              if (const ObjectPtr* found = store_.objects_.Find(id)) test(id, *found);
            }
          } else {
            store_.objects_.ForEach([&](const ObjectTable::Entry& entry) { test(entry.id, entry.object); });
          }
          break;
        }
      }
      consumer.Consume(ReportOptions::MakeCounterObject(static_cast<uint32_t>(count),
                                                        request.GetCounterObjectTemplate(), store_.factory_));
      return {};
    }, handler);
  }

  // The stored units themselves, in id order or, with sort keys, in their order (ties in id order);
  // "ReverseReportOrder" delivers the page from its end. Only the page is put in order: the objects
  // before the offset and in the page.
  std::shared_ptr<Async::Job> ReadObjects(const ReportSpecification& request, ObjectConsumer& consumer,
                                          Async::ActionHandler& handler) const override {
    return CompleteNow([&]() -> Common::Error {
      if (Common::Error malformed = CheckPatternConstraints(request)) return malformed;
      const size_t offset = request.GetOffset();
      const size_t limit = request.GetLimit();
      if (limit == 0) return {};
      const std::unique_ptr<ObjectPattern> pattern = store_.patterns_.Create(request.GetSharedPattern());
      const ObjectPattern::Coverage coverage = pattern->GetCoverage();
      const ReportSpecification::KeySet& left_out = *request.GetKeys();
      // The read runs whole inside its start: a cancel of the request reaches it between objects.
      bool cancelled = false;
      size_t visited = 0;
      const CountTested counted(visited);
      auto stop = [&] {
        if (!cancelled && ++visited % kObjectsBetweenCancelChecks == 0) cancelled = Async::IsStartCancelled();
        return cancelled;
      };
      auto matches = [&](const Common::Guid& id, const Por::View::Unit& object) {
        if (stop()) return false;
        if (!left_out.empty() && left_out.count(id) != 0) return false;
        return coverage == ObjectPattern::Coverage::kEveryObject ||
               (coverage == ObjectPattern::Coverage::kEveryComposite
                    ? Por::Util::GetValueTypeIndex(object) == Por::Type::kComposite
                    : pattern->Matches(object));
      };
      const auto keys = request.GetSorting();
      std::vector<Common::Guid> candidates;
      // A read in stamp order may walk the stamp index instead: index candidates are taken only while
      // testing and sorting them costs less than the walk (a delete by a common value, page by page,
      // would otherwise sort all its matches for every page).
      const bool walkable = IsStampOrder(keys.get()) && store_.UseStampIndex();
      const bool narrowed = coverage == ObjectPattern::Coverage::kTested &&
                            store_.FindCandidates(*pattern, candidates, walkable ? MostWorthSorting(offset, limit) : SIZE_MAX);
      if (!narrowed && walkable) {
        // The page is the first matches in the index's order: the walk stops there.
        // A pattern bound by the stamp starts the walk after it (one matched by key ignores it).
        int64_t bound = 0;
        const bool bounded = !Por::Util::HasTrait(request.GetPattern(), "ObjectID") &&
                             TimeStampIndex::FindLowerBound(request.GetPattern(), bound);
        std::vector<ObjectPtr> page;
        size_t skip = offset;
        store_.stamps_.Walk(bounded ? &bound : nullptr, [&](const Common::Guid& id) {
          const ObjectPtr* found = store_.objects_.Find(id);
          if (found == nullptr || !matches(id, **found)) return !cancelled;
          const ObjectPtr& object = *found;
          if (skip > 0) {
            --skip;
            return true;
          }
          page.push_back(object);
          return page.size() < limit;
        });
        if (request.IsReverseReportOrder()) std::reverse(page.begin(), page.end());
        for (const ObjectPtr& object : page) {
          if (stop()) break;
          consumer.Consume(object);
        }
        return cancelled ? Async::MakeCancelledError(VELRUN_TAG(30)) : Common::Error();
      }
      std::vector<Selected> selected;
      if (narrowed) {
        for (const Common::Guid& id : candidates) {
          const ObjectPtr* found = store_.objects_.Find(id);
          if (found != nullptr && matches(id, **found)) selected.push_back({&id, found});
        }
      } else {
        store_.objects_.ForEach([&](const ObjectTable::Entry& entry) {
          if (matches(entry.id, *entry.object)) selected.push_back({&entry.id, &entry.object});
        });
      }
      if (cancelled) return Async::MakeCancelledError(VELRUN_TAG(31));
      if (offset >= selected.size()) return {};
      auto before = [&keys](const Selected& a, const Selected& b) {
        if (keys != nullptr) {
          const int order = Por::Util::CompareByKeys(**a.object, **b.object, *keys);
          if (order != 0) return order < 0;
        }
        return *a.id < *b.id;
      };
      const size_t end = selected.size() - offset > limit ? offset + limit : selected.size();
      if (end == selected.size()) {
        std::sort(selected.begin(), selected.end(), before);
      } else {
        std::partial_sort(selected.begin(), selected.begin() + static_cast<std::ptrdiff_t>(end), selected.end(),
                          before);
      }
      // "ReverseReportOrder" delivers the page from its end.
      if (request.IsReverseReportOrder()) {
        for (size_t i = end; i > offset && !stop(); --i) consumer.Consume(*selected[i - 1].object);
      } else {
        for (size_t i = offset; i < end && !stop(); ++i) consumer.Consume(*selected[i].object);
      }
      return cancelled ? Async::MakeCancelledError(VELRUN_TAG(32)) : Common::Error();
    }, handler);
  }

  // With matches spread evenly, a walk to the page's end passes about (offset + limit) * objects / found
  // objects, while `found` candidates are tested and sorted: past about sqrt((offset + limit) * objects)
  // candidates the walk costs less.
  size_t MostWorthSorting(size_t offset, size_t limit) const {
    const long double passed = (static_cast<long double>(offset) + static_cast<long double>(limit)) *
                               static_cast<long double>(store_.objects_.size());
    const long double most = std::sqrt(passed);
    return most >= static_cast<long double>(SIZE_MAX / 2) ? SIZE_MAX : static_cast<size_t>(most) + 1;
  }

  std::shared_ptr<Async::Job> SelectObjectByKey(const Por::View::Unit& key, ObjectConsumer& consumer,
                                                Async::ActionHandler& handler) const override {
    return CompleteNow([&]() -> Common::Error {
      if (const ObjectPtr* found = store_.objects_.Find(GetIdByKey(key))) consumer.Consume(*found);
      return {};
    }, handler);
  }

  std::shared_ptr<Async::Job> Commit(Async::ActionHandler& handler) override {
    undo_.clear();
    return Async::CompleteWithResult(Common::Error(), handler);
  }

  std::shared_ptr<Async::Job> Rollback(Async::ActionHandler& handler) override {
    Undo();
    return Async::CompleteWithResult(Common::Error(), handler);
  }

 private:
  // An object a read selected, in the table (or the candidates).
  struct Selected {
    const Common::Guid* id;
    const ObjectPtr* object;
  };

  // Stores `object` under `id` (an empty one removes the entry), logging what was there.
  void Put(const Common::Guid& id, ObjectPtr object) {
    ReserveLogEntry();
    undo_.emplace_back(id, store_.Put(id, std::move(object)));
  }

  // Room for one more log entry, so that logging cannot fail once the table has changed.
  void ReserveLogEntry() {
    if (undo_.size() == undo_.capacity()) undo_.reserve(undo_.size() * 2 + 16);
  }

  // The table never grows here: it puts back entries it held before.
  void Undo() noexcept {
    for (auto entry = undo_.rbegin(); entry != undo_.rend(); ++entry) {
      store_.Put(entry->first, std::move(entry->second));
    }
    undo_.clear();
  }

  MemoryObjectStore& store_;
  // Each change's id and the object it replaced (empty: there was none), oldest first.
  std::vector<std::pair<Common::Guid, ObjectPtr>> undo_;
};

MemoryObjectStore::MemoryObjectStore(Por::Construction::UnitFactory& factory, const PatternFactory& patterns)
    : factory_(factory),
      patterns_(patterns),
      compact_(dynamic_cast<Por::Construction::InMemoryUnitFactory*>(&factory) != nullptr) {}

ObjectPtr MemoryObjectStore::CopyForStore(const Por::View::Unit& object) const {
  if (compact_) return Por::CopyToMemoryCompact(object);
  return Por::Util::CopyUnitShared(object, factory_);
}

ObjectPtr MemoryObjectStore::Patched(const ObjectPtr& old, const Por::View::Unit& patch) const {
  if (compact_) {
    // A patch of properties alone makes only the changed properties anew; the new version shares
    // the others with the old one. Any other patch (traits, a value of another type) is applied whole.
    if (ObjectPtr shared = Por::Util::ApplyDiffShared(old, patch, factory_)) return shared;
  }
  return Por::Util::ApplyDiff(*old, patch, factory_);
}

MemoryObjectStore::~MemoryObjectStore() {
  keys_.Clear();
  stamps_.Clear();
  objects_.Clear();
}

ObjectPtr MemoryObjectStore::Put(const Common::Guid& id, ObjectPtr object) {
  const ObjectPtr added = object;
  ObjectPtr old = objects_.Put(id, std::move(object));
  if (old != nullptr && added != nullptr) {
    stamps_.Replace(id, *old, *added);
  } else if (old != nullptr) {
    stamps_.Remove(id, *old);
  } else if (added != nullptr) {
    stamps_.Add(id, *added);
  }
  if (old != nullptr) keys_.Remove(id, *old);
  if (added != nullptr) keys_.Add(id, *added);
  return old;
}

void MemoryObjectStore::AddNew(const Common::Guid& id, const ObjectPtr& object) {
  objects_.Insert(id, object);
  stamps_.Add(id, *object);
  keys_.Add(id, *object);
}

bool MemoryObjectStore::FindCandidates(const ObjectPattern& pattern, std::vector<Common::Guid>& ids, size_t most) {
  auto for_each = [this](auto&& add) {
    objects_.ForEach([&add](const ObjectTable::Entry& entry) { add(entry.id, *entry.object); });
  };
  // A look-up that picks out a few objects first, a key's before a plain value's; then keys first, as
  // a key's value mostly picks out fewer objects than a plain value does. Not so a key that many
  // objects hold, such as the parent of every child a look-up by name goes through: its count is
  // kept (KeyValueIndex), so asking it for a few again costs nothing.
  const std::vector<KeyLookup> key_lookups = pattern.GetKeyLookups();
  const std::vector<KeyLookup> value_lookups = pattern.GetValueLookups();
  bool found = false;
  const KeyLookup* used = nullptr;  // the look-up whose entries are the candidates
  if (most > kFewCandidates && !value_lookups.empty()) {
    found = keys_.FindCandidates(key_lookups, for_each, ids, kFewCandidates, &used) ||
            keys_.FindCandidates(value_lookups, for_each, ids, kFewCandidates, &used);
  }
  found = found || keys_.FindCandidates(key_lookups, for_each, ids, most, &used) ||
          keys_.FindCandidates(value_lookups, for_each, ids, most, &used);
  if (!found) return FindAlternativeCandidates(pattern, ids, most);
  // The candidates of one look-up that the index shows lacking the value of another (a child of the
  // parent with another name) need no test; those paths are indexed as any look-up's are.
  // As any look-up's path, at most one is indexed by one read.
  if (ids.size() <= 1) return true;
  bool indexed = false;
  for (const std::vector<KeyLookup>* lookups : {&key_lookups, &value_lookups}) {
    for (const KeyLookup& lookup : *lookups) indexed = indexed || keys_.EnsureIndexed(lookup, for_each);
  }
  keys_.KeepPossibleHolders(key_lookups, ids, used);
  keys_.KeepPossibleHolders(value_lookups, ids, used);
  return true;
}

// An "Or" of look-ups (the names a path may match): the union of their candidates, each path
// indexed as any look-up's is.
bool MemoryObjectStore::FindAlternativeCandidates(const ObjectPattern& pattern, std::vector<Common::Guid>& ids,
                                                  size_t most) {
  const std::optional<std::vector<KeyLookup>> alternatives = pattern.GetAlternativeLookups();
  if (!alternatives) return false;
  auto for_each = [this](auto&& add) {
    objects_.ForEach([&add](const ObjectTable::Entry& entry) { add(entry.id, *entry.object); });
  };
  for (const KeyLookup& lookup : *alternatives) keys_.EnsureIndexed(lookup, for_each);
  ids.clear();
  for (const KeyLookup& lookup : *alternatives) {
    std::vector<Common::Guid> found;
    if (!keys_.FindIndexed(lookup, found, most)) {
      ids.clear();
      return false;
    }
    ids.insert(ids.end(), found.begin(), found.end());
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.size() <= most) return true;
  ids.clear();
  return false;
}

bool MemoryObjectStore::UseStampIndex() {
  if (stamps_.IsLost()) {
    stamps_.Rebuild([this](auto&& add) {
      objects_.ForEach([&add](const ObjectTable::Entry& entry) { add(entry.id, *entry.object); });
    });
  }
  return stamps_.IsUsable();
}

std::shared_ptr<Async::Job> MemoryObjectStore::CreateTransaction(std::unique_ptr<ObjectStoreTransaction>& out,
                                                                 Async::ActionHandler& handler) {
  out = std::make_unique<Transaction>(*this);
  return Async::CompleteWithResult(Common::Error(), handler);
}

std::unique_ptr<ObjectStore> InMemoryObjectStoreType::CreateStore(Por::Construction::UnitFactory& unit_factory,
                                                                  const PatternFactory& pattern_factory,
                                                                  const std::string&) const {
  return std::make_unique<MemoryObjectStore>(unit_factory, pattern_factory);
}

}  // namespace Dml
