// DmlTest::TestObjectStore: a small object store for the Dml tests and the component store of
// store decorators until the real base stores exist. Objects live in a hash map by object id
// (private copies, as a store keeps them); each transaction keeps its changes apart until Commit
// (Rollback, or destroying the transaction, drops them), and its reads see them. Reads honour the
// pattern (Por::Util::MatchesPattern), the ids to leave out, sorting (ties in id order), offset and
// limit; counts answer one counter object. Any number of transactions may be open.
//
// With `complete_on_worker` every call runs and completes on a worker thread of the execution
// service. Every call is logged ("Begin", "Create <id>", "Update <id>", "Delete <id>", "ReadCount",
// "ReadObjects", "SelectObjectByKey", "Commit", "Rollback"; ids as GUID texts, "?" for a unit
// without a key) and can be made to fail once with FailNext.
#ifndef VELRUN_TESTS_DML_SUPPORT_TEST_STORE_H_
#define VELRUN_TESTS_DML_SUPPORT_TEST_STORE_H_

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/guid.h"
#include "dml/stores/object_store.h"
#include "por/unit_factory.h"

namespace DmlTest {

struct TestStoreOptions {
  bool complete_on_worker = false;
};

class TestObjectStore : public Dml::ObjectStore {
 public:
  using Options = TestStoreOptions;

  explicit TestObjectStore(Por::Construction::UnitFactory& factory, Options options = Options());
  ~TestObjectStore() override;

  std::shared_ptr<Async::Job> BeginTransaction(std::unique_ptr<Dml::ObjectStoreTransaction>& out,
                                               Async::ActionHandler& handler) override;

  // The next call named `call` ("Begin", "Create", "Update", "Delete", "ReadCount", "ReadObjects",
  // "SelectObjectByKey", "Commit", "Rollback") completes with `error` and does nothing else.
  void FailNext(const std::string& call, Common::Error error);
  std::vector<std::string> Calls() const;
  void ClearCalls();

  // The committed objects in id order, and one of them.
  std::vector<Dml::ObjectPtr> Objects() const;
  Dml::ObjectPtr Find(const Common::Guid& id) const;
  // Stores a copy of the object as committed, under its id.
  void Put(const Por::View::Unit& object);

  static std::string IdText(const Common::Guid& id) { return Common::GuidTemplate::ToString(id); }

 private:
  class Transaction;

  struct GuidHash {
    size_t operator()(const Common::Guid& id) const;
  };
  using ObjectMap = std::unordered_map<Common::Guid, Dml::ObjectPtr, GuidHash>;

  // Logs the call, then runs `work` (or the injected failure) inline or on a worker.
  template <class Work>
  std::shared_ptr<Async::Job> Call(const char* name, const std::optional<Common::Guid>& id, Work&& work,
                                   Async::ActionHandler& handler);
  // The objects of the map in id order.
  static std::vector<Dml::ObjectPtr> InIdOrder(const ObjectMap& objects);

  struct LoggedCall {
    const char* name;
    std::optional<Common::Guid> id;
  };

  Por::Construction::UnitFactory& factory_;
  const Options options_;
  mutable std::mutex mutex_;
  ObjectMap objects_;
  std::map<std::string, Common::Error> faults_;
  std::vector<LoggedCall> calls_;
};

}  // namespace DmlTest

#endif  // VELRUN_TESTS_DML_SUPPORT_TEST_STORE_H_
