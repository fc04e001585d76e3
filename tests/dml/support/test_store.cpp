#include "dml/support/test_store.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "async/service.h"
#include "dml/client/options/errors.h"
#include "dml/client/options/report_options.h"
#include "dml/client/options/report_specification.h"
#include "dml/dml_error.h"
#include "dml/object_key.h"
#include "dml/stores/iterable_transaction.h"
#include "dml/stores/modification_results.h"
#include "por/util/apply_diff.h"
#include "por/util/copy_unit.h"
#include "por/util/patterns.h"

namespace DmlTest {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("tests/dml/support/test_store.cpp");

Common::Error RunGuarded(const std::function<Common::Error()>& work) {
  try {
    return work();
  } catch (...) {
    return Dml::CaughtError();
  }
}

// Runs a call's work on a worker thread of the execution service and completes the caller's
// handler there; it keeps itself until then.
class WorkerCall final : public Async::Work, public Async::ActionHandler {
 public:
  WorkerCall(std::function<Common::Error()> work, Async::ActionHandler& target)
      : work_(std::move(work)), target_(target) {}

  static std::shared_ptr<Async::Job> Start(std::function<Common::Error()> work, Async::ActionHandler& target) {
    auto call = std::make_shared<WorkerCall>(std::move(work), target);
    call->self_ = call;
    return Async::Service::Instance()->RunTask(*call, *call);
  }

  Common::Error Run() override { return RunGuarded(work_); }
  void Cancel() override {}
  void OnCompletion(Common::Error result) override {
    std::shared_ptr<WorkerCall> last = std::move(self_);
    target_.OnCompletion(std::move(result));
  }

 private:
  std::function<Common::Error()> work_;
  Async::ActionHandler& target_;
  std::shared_ptr<WorkerCall> self_;
};

// The id for the call log; none when the unit has no key.
template <class F>
std::optional<Common::Guid> IdForLog(F id) {
  try {
    return id();
  } catch (const Common::Error&) {
    return std::nullopt;
  }
}

}  // namespace

template <class Work>
std::shared_ptr<Async::Job> TestObjectStore::Call(const char* name, const std::optional<Common::Guid>& id,
                                                  Work&& work, Async::ActionHandler& handler) {
  Common::Error fault;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({name, id});
    if (!faults_.empty()) {
      auto found = faults_.find(name);
      if (found != faults_.end()) {
        fault = found->second;
        faults_.erase(found);
      }
    }
  }
  std::function<Common::Error()> failing;
  if (fault) failing = [fault] { return fault; };
  if (options_.complete_on_worker) {
    return WorkerCall::Start(fault ? std::move(failing) : std::function<Common::Error()>(std::forward<Work>(work)),
                             handler);
  }
  if (fault) return Async::CompleteWithResult(fault, handler);
  Common::Error result;
  try {
    result = work();
  } catch (...) {
    result = Dml::CaughtError();
  }
  return Async::CompleteWithResult(std::move(result), handler);
}

class TestObjectStore::Transaction final : public Dml::IterableObjectStoreTransaction {
 public:
  explicit Transaction(TestObjectStore& store) : IterableObjectStoreTransaction(store.factory_), store_(store) {}

  std::shared_ptr<Async::Job> CreateObject(const Por::View::Unit& object, const Dml::ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override {
    const std::optional<Common::Guid> logged = IdForLog([&] { return Dml::GetObjectId(object); });
    return store_.Call("Create", logged, [this, &object, result, logged]() -> Common::Error {
      const Common::Guid id = logged ? *logged : Dml::GetObjectId(object);
      Dml::ObjectPtr copy = Por::Util::CopyUnitShared(object, store_.factory_);
      // One walk of the staged map; a new slot is given up again when the object is stored.
      auto [slot, fresh] = staged_.try_emplace(id, copy);
      if (!fresh) {
        if (slot->second != nullptr) return Dml::Errors::MakeObjectExists(VELRUN_TAG(1), object);
        slot->second = copy;
        --deleted_;
      } else if (Stored(id) != nullptr) {
        staged_.erase(slot);
        return Dml::Errors::MakeObjectExists(VELRUN_TAG(1), object);
      }
      Dml::NotifyModification(result, nullptr, slot->second);
      return {};
    }, handler);
  }

  std::shared_ptr<Async::Job> UpdateObject(const Por::View::Unit& key, const Por::View::Unit& patch,
                                           const Dml::ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override {
    const std::optional<Common::Guid> logged = IdForLog([&] { return Dml::GetIdByKey(key); });
    return store_.Call("Update", logged, [this, &key, &patch, result]() -> Common::Error {
      const Common::Guid id = Dml::GetIdByKey(key);
      Dml::ObjectPtr old = Lookup(id);
      if (old == nullptr) return Dml::Errors::MakeObjectNotFound(VELRUN_TAG(2), key);
      Dml::ObjectPtr updated = Por::Util::ApplyDiff(*old, patch, store_.factory_);
      const Common::Guid new_id = Dml::GetObjectId(*updated);
      if (new_id != id) {
        if (Lookup(new_id) != nullptr) return Dml::Errors::MakeObjectExists(VELRUN_TAG(3), *updated);
        Stage(id, nullptr);
      }
      Stage(new_id, updated);
      Dml::NotifyModification(result, old, updated);
      return {};
    }, handler);
  }

  std::shared_ptr<Async::Job> DeleteObject(const Por::View::Unit& key, const Dml::ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override {
    const std::optional<Common::Guid> logged = IdForLog([&] { return Dml::GetIdByKey(key); });
    return store_.Call("Delete", logged, [this, &key, result]() -> Common::Error {
      const Common::Guid id = Dml::GetIdByKey(key);
      Dml::ObjectPtr old = Lookup(id);
      if (old == nullptr) return Dml::Errors::MakeObjectNotFound(VELRUN_TAG(4), key);
      Stage(id, nullptr);
      Dml::NotifyModification(result, old, nullptr);
      return {};
    }, handler);
  }

  std::shared_ptr<Async::Job> ReadCount(const Dml::ReportSpecification& request, Dml::ObjectConsumer& consumer,
                                        Async::ActionHandler& handler) const override {
    return store_.Call("ReadCount", std::nullopt, [this, &request, &consumer]() -> Common::Error {
      const uint32_t count = static_cast<uint32_t>(Select(request).size());
      consumer.Consume(Dml::ReportOptions::MakeCounterObject(count, request.GetCounterObjectTemplate(),
                                                             store_.factory_));
      return {};
    }, handler);
  }

  std::shared_ptr<Async::Job> ReadObjects(const Dml::ReportSpecification& request, Dml::ObjectConsumer& consumer,
                                          Async::ActionHandler& handler) const override {
    return store_.Call("ReadObjects", std::nullopt, [this, &request, &consumer]() -> Common::Error {
      std::vector<Dml::ObjectPtr> selected = Select(request);
      if (auto keys = request.GetSorting()) {
        std::stable_sort(selected.begin(), selected.end(), [&keys](const Dml::ObjectPtr& a, const Dml::ObjectPtr& b) {
          return Por::Util::CompareByKeys(*a, *b, *keys) < 0;
        });
      }
      const size_t offset = std::min<size_t>(request.GetOffset(), selected.size());
      const size_t count = std::min<size_t>(request.GetLimit(), selected.size() - offset);
      // "ReverseReportOrder" delivers the page from its end.
      if (request.IsReverseReportOrder()) {
        for (size_t i = offset + count; i > offset; --i) consumer.Consume(selected[i - 1]);
        return {};
      }
      for (size_t i = offset; i < offset + count; ++i) consumer.Consume(selected[i]);
      return {};
    }, handler);
  }

  std::shared_ptr<Async::Job> SelectObjectByKey(const Por::View::Unit& key, Dml::ObjectConsumer& consumer,
                                                Async::ActionHandler& handler) const override {
    return store_.Call("SelectObjectByKey", std::nullopt, [this, &key, &consumer]() -> Common::Error {
      if (Dml::ObjectPtr object = Lookup(Dml::GetIdByKey(key))) consumer.Consume(object);
      return {};
    }, handler);
  }

  std::shared_ptr<Async::Job> Commit(Async::ActionHandler& handler) override {
    return store_.Call("Commit", std::nullopt, [this]() -> Common::Error {
      std::lock_guard<std::mutex> lock(store_.mutex_);
      // Merges the smaller map into the larger one.
      if (staged_.size() > store_.objects_.size()) {
        for (auto& entry : store_.objects_) staged_.emplace(entry.first, std::move(entry.second));
        store_.objects_.clear();
        store_.objects_.swap(staged_);
        for (auto entry = store_.objects_.begin(); deleted_ > 0 && entry != store_.objects_.end();) {
          if (entry->second == nullptr) {
            entry = store_.objects_.erase(entry);
            --deleted_;
          } else {
            ++entry;
          }
        }
      } else {
        for (auto& [id, object] : staged_) {
          if (object != nullptr) {
            store_.objects_[id] = std::move(object);
          } else {
            store_.objects_.erase(id);
          }
        }
      }
      staged_.clear();
      deleted_ = 0;
      return {};
    }, handler);
  }

  std::shared_ptr<Async::Job> Rollback(Async::ActionHandler& handler) override {
    return store_.Call("Rollback", std::nullopt, [this]() -> Common::Error {
      staged_.clear();
      deleted_ = 0;
      return {};
    }, handler);
  }

 private:
  // The transaction's own version of the object, else the committed one.
  Dml::ObjectPtr Lookup(const Common::Guid& id) const {
    auto staged = staged_.find(id);
    return staged != staged_.end() ? staged->second : Stored(id);
  }

  Dml::ObjectPtr Stored(const Common::Guid& id) const {
    std::lock_guard<std::mutex> lock(store_.mutex_);
    auto stored = store_.objects_.find(id);
    return stored != store_.objects_.end() ? stored->second : nullptr;
  }

  // Records the transaction's version of the object (empty: deleted).
  void Stage(const Common::Guid& id, Dml::ObjectPtr object) {
    auto [slot, fresh] = staged_.try_emplace(id);
    if (!fresh && slot->second == nullptr) --deleted_;
    if (object == nullptr) ++deleted_;
    slot->second = std::move(object);
  }

  // The objects the request selects, in id order. Only the selected ones are copied and sorted.
  std::vector<Dml::ObjectPtr> Select(const Dml::ReportSpecification& request) const {
    const Dml::ReportSpecification::KeySet& left_out = *request.GetKeys();
    const Por::View::Unit& pattern = request.GetPattern();
    auto wanted = [&](const Common::Guid& id, const Dml::ObjectPtr& object) {
      return object != nullptr && left_out.count(id) == 0 && Por::Util::MatchesPattern(*object, pattern);
    };
    ObjectMap selected;
    {
      std::lock_guard<std::mutex> lock(store_.mutex_);
      for (const auto& [id, object] : store_.objects_) {
        if ((staged_.empty() || staged_.count(id) == 0) && wanted(id, object)) selected.emplace(id, object);
      }
    }
    for (const auto& [id, object] : staged_) {
      if (wanted(id, object)) selected.emplace(id, object);
    }
    return InIdOrder(selected);
  }

  TestObjectStore& store_;
  // Changes of this transaction: an empty object stands for a deletion.
  ObjectMap staged_;
  size_t deleted_ = 0;  // the empty objects of staged_
};

TestObjectStore::TestObjectStore(Por::Construction::UnitFactory& factory, Options options)
    : factory_(factory), options_(options) {}

TestObjectStore::~TestObjectStore() = default;

std::shared_ptr<Async::Job> TestObjectStore::BeginTransaction(std::unique_ptr<Dml::ObjectStoreTransaction>& out,
                                                              Async::ActionHandler& handler) {
  return Call("Begin", std::nullopt, [this, &out]() -> Common::Error {
    out = std::make_unique<Transaction>(*this);
    return {};
  }, handler);
}

size_t TestObjectStore::GuidHash::operator()(const Common::Guid& id) const {
  uint8_t bytes[16];
  id.ToBytes(bytes);
  uint64_t low;
  uint64_t high;
  std::memcpy(&low, bytes, 8);
  std::memcpy(&high, bytes + 8, 8);
  return static_cast<size_t>(low * 0x9E3779B97F4A7C15ULL ^ high);
}

std::vector<Dml::ObjectPtr> TestObjectStore::InIdOrder(const ObjectMap& objects) {
  std::vector<std::pair<Common::Guid, Dml::ObjectPtr>> entries(objects.begin(), objects.end());
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return Common::GuidTemplate::Compare(a.first, b.first); });
  std::vector<Dml::ObjectPtr> ordered;
  ordered.reserve(entries.size());
  for (auto& entry : entries) ordered.push_back(std::move(entry.second));
  return ordered;
}

void TestObjectStore::FailNext(const std::string& call, Common::Error error) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_[call] = std::move(error);
}

std::vector<std::string> TestObjectStore::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> calls;
  for (const LoggedCall& call : calls_) {
    const bool write = std::strcmp(call.name, "Create") == 0 || std::strcmp(call.name, "Update") == 0 ||
                       std::strcmp(call.name, "Delete") == 0;
    calls.push_back(!write ? call.name : std::string(call.name) + " " + (call.id ? IdText(*call.id) : "?"));
  }
  return calls;
}

void TestObjectStore::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

std::vector<Dml::ObjectPtr> TestObjectStore::Objects() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return InIdOrder(objects_);
}

Dml::ObjectPtr TestObjectStore::Find(const Common::Guid& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = objects_.find(id);
  return found != objects_.end() ? found->second : nullptr;
}

void TestObjectStore::Put(const Por::View::Unit& object) {
  Dml::ObjectPtr copy = Por::Util::CopyUnitShared(object, factory_);
  std::lock_guard<std::mutex> lock(mutex_);
  objects_[Dml::GetObjectId(*copy)] = copy;
}

}  // namespace DmlTest
