#include "dml/db/memory_object_store.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "dml/client/options/errors.h"
#include "dml/client/options/report_options.h"
#include "dml/client/options/report_specification.h"
#include "dml/dml_error.h"
#include "dml/object_key.h"
#include "dml/stores/iterable_transaction.h"
#include "dml/stores/modification_results.h"
#include "por/util/apply_diff.h"
#include "por/util/copy_unit.h"
#include "por/util/sort_keys.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/db/memory_object_store.cpp");

// Runs a write or read and completes the handler with its result; the map is only changed once
// nothing can fail any more.
template <class Work>
std::shared_ptr<Async::Job> RunNow(Work&& work, Async::ActionHandler& handler) {
  Common::Error result;
  try {
    result = work();
  } catch (...) {
    result = CaughtError();
  }
  return Async::CompleteWithResult(std::move(result), handler);
}

}  // namespace

class MemoryObjectStore::Transaction final : public IterableObjectStoreTransaction {
 public:
  explicit Transaction(MemoryObjectStore& store) : IterableObjectStoreTransaction(store.factory_), store_(store) {}

  ~Transaction() override { Undo(); }

  std::shared_ptr<Async::Job> CreateObject(const Por::View::Unit& object, const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override {
    return RunNow([&]() -> Common::Error {
      const Common::Guid id = GetObjectId(object);
      // One walk of the tree finds both whether the id is taken and where it goes.
      auto place = store_.objects_.lower_bound(id);
      if (place != store_.objects_.end() && !(id < place->first)) {
        return Errors::MakeObjectExists(VELRUN_TAG(1), object);
      }
      ObjectPtr copy = Por::Util::CopyUnitShared(object, store_.factory_);
      undo_.emplace_back(id, nullptr);
      store_.objects_.emplace_hint(place, id, copy);
      NotifyModification(result, nullptr, copy);
      return {};
    }, handler);
  }

  // An update that changes the key moves the object to its new id, unless another object holds it.
  std::shared_ptr<Async::Job> UpdateObject(const Por::View::Unit& key, const Por::View::Unit& patch,
                                           const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override {
    return RunNow([&]() -> Common::Error {
      const Common::Guid id = GetIdByKey(key);
      auto found = store_.objects_.find(id);
      if (found == store_.objects_.end()) return Errors::MakeObjectNotFound(VELRUN_TAG(2), key);
      ObjectPtr old = found->second;
      ObjectPtr updated = Por::Util::ApplyDiff(*old, patch, store_.factory_);
      const Common::Guid new_id = GetObjectId(*updated);
      if (new_id != id) {
        if (store_.objects_.count(new_id) != 0) return Errors::MakeObjectExists(VELRUN_TAG(3), *updated);
        Put(id, nullptr);
      }
      Put(new_id, updated);
      NotifyModification(result, old, updated);
      return {};
    }, handler);
  }

  std::shared_ptr<Async::Job> DeleteObject(const Por::View::Unit& key, const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override {
    return RunNow([&]() -> Common::Error {
      const Common::Guid id = GetIdByKey(key);
      auto found = store_.objects_.find(id);
      if (found == store_.objects_.end()) return Errors::MakeObjectNotFound(VELRUN_TAG(4), key);
      ObjectPtr old = found->second;
      Put(id, nullptr);
      NotifyModification(result, old, nullptr);
      return {};
    }, handler);
  }

  // Every stored object is tested; offset, limit and sorting play no part.
  std::shared_ptr<Async::Job> ReadCount(const ReportSpecification& request, ObjectConsumer& consumer,
                                        Async::ActionHandler& handler) const override {
    return RunNow([&]() -> Common::Error {
      const std::unique_ptr<ObjectPattern> pattern = store_.patterns_.Create(request.GetSharedPattern());
      uint32_t count = 0;
      for (const auto& entry : store_.objects_) {
        if (pattern->Matches(*entry.second)) ++count;
      }
      consumer.Consume(ReportOptions::MakeCounterObject(count, request.GetCounterObjectTemplate(), store_.factory_));
      return {};
    }, handler);
  }

  // The stored units themselves, in id order or, with sort keys, in their order (ties in id order).
  std::shared_ptr<Async::Job> ReadObjects(const ReportSpecification& request, ObjectConsumer& consumer,
                                          Async::ActionHandler& handler) const override {
    return RunNow([&]() -> Common::Error {
      const std::unique_ptr<ObjectPattern> pattern = store_.patterns_.Create(request.GetSharedPattern());
      const ReportSpecification::KeySet& left_out = *request.GetKeys();
      size_t offset = request.GetOffset();
      size_t limit = request.GetLimit();
      if (limit == 0) return {};
      auto wanted = [&](const std::pair<const Common::Guid, ObjectPtr>& entry) {
        return (left_out.empty() || left_out.count(entry.first) == 0) &&
               pattern->Matches(*entry.second);
      };
      auto page = [&](const ObjectPtr& object) {
        if (offset > 0) {
          --offset;
          return true;
        }
        consumer.Consume(object);
        return --limit > 0;
      };
      if (auto keys = request.GetSorting()) {
        std::vector<ObjectPtr> selected;
        for (const auto& entry : store_.objects_) {
          if (wanted(entry)) selected.push_back(entry.second);
        }
        std::stable_sort(selected.begin(), selected.end(), [&keys](const ObjectPtr& a, const ObjectPtr& b) {
          return Por::Util::CompareByKeys(*a, *b, *keys) < 0;
        });
        for (const ObjectPtr& object : selected) {
          if (!page(object)) break;
        }
      } else {
        for (const auto& entry : store_.objects_) {
          if (wanted(entry) && !page(entry.second)) break;
        }
      }
      return {};
    }, handler);
  }

  std::shared_ptr<Async::Job> SelectObjectByKey(const Por::View::Unit& key, ObjectConsumer& consumer,
                                                Async::ActionHandler& handler) const override {
    return RunNow([&]() -> Common::Error {
      auto found = store_.objects_.find(GetIdByKey(key));
      if (found != store_.objects_.end()) consumer.Consume(found->second);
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
  // Stores `object` under `id` (an empty one removes the entry), logging what was there.
  void Put(const Common::Guid& id, ObjectPtr object) {
    auto found = store_.objects_.find(id);
    undo_.emplace_back(id, found != store_.objects_.end() ? found->second : nullptr);
    if (object == nullptr) {
      if (found != store_.objects_.end()) store_.objects_.erase(found);
    } else if (found != store_.objects_.end()) {
      found->second = std::move(object);
    } else {
      store_.objects_.emplace(id, std::move(object));
    }
  }

  void Undo() noexcept {
    for (auto entry = undo_.rbegin(); entry != undo_.rend(); ++entry) {
      if (entry->second == nullptr) {
        store_.objects_.erase(entry->first);
      } else {
        store_.objects_[entry->first] = std::move(entry->second);
      }
    }
    undo_.clear();
  }

  MemoryObjectStore& store_;
  // Each change's id and the object it replaced (empty: there was none), oldest first.
  std::vector<std::pair<Common::Guid, ObjectPtr>> undo_;
};

MemoryObjectStore::MemoryObjectStore(Por::Construction::UnitFactory& factory, const PatternFactory& patterns)
    : factory_(factory), patterns_(patterns) {}

MemoryObjectStore::~MemoryObjectStore() { objects_.clear(); }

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
