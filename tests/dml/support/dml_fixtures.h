// Shared helpers of the Dml tests: running store calls to their end, sharing units as objects, and
// the small objects and requests the tests build.
#ifndef VELRUN_TESTS_DML_SUPPORT_DML_FIXTURES_H_
#define VELRUN_TESTS_DML_SUPPORT_DML_FIXTURES_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/job_control.h"
#include "async/semaphore.h"
#include "dml/client/options/report_specification.h"
#include "dml/stores/object_store.h"
#include "por/unit_fixtures.h"

namespace DmlTest {

using Por::Testing::UnitPtr;

// Runs a call that takes a handler and blocks until it has completed; returns its result.
inline Common::Error RunSync(std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)> call) {
  Async::ActionAdaptor action(std::move(call));
  return Async::ExecuteSync(action);
}

inline Dml::ObjectPtr Share(UnitPtr unit) { return Dml::ObjectPtr(std::move(unit)); }

// The Common::Error the call throws; empty when it returns.
inline Common::Error ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Common::Error& error) {
    return error;
  }
  return Common::Error();
}

// {"ID": Guid(n) carrying a Nil "PrimaryKey", "n": DWord(n)} plus the given properties.
inline UnitPtr KeyedObject(uint32_t n, std::initializer_list<Por::Testing::Prop> more = {}) {
  using namespace Por::Testing;
  Common::Guid id;
  id.data1 = n;
  UnitPtr object = Comp(more);
  Set(*object, "ID", With(GuidU(id), "PrimaryKey", Nil()));
  Set(*object, "n", DW(n));
  return object;
}

// The key unit of KeyedObject(n): Guid(n) carrying a Nil "PrimaryKey".
inline UnitPtr KeyOf(uint32_t n) {
  using namespace Por::Testing;
  Common::Guid id;
  id.data1 = n;
  return With(GuidU(id), "PrimaryKey", Nil());
}

// A request over `pattern` with `options` (none when null).
inline Dml::ReportSpecification Request(UnitPtr pattern, UnitPtr options = nullptr) {
  return Dml::ReportSpecification(Share(std::move(pattern)), Share(std::move(options)), Por::Testing::F());
}

// Options asking for a counter object {"ID": Guid(0xC0) carrying "PrimaryKey"}.
inline UnitPtr CounterOptions() {
  using namespace Por::Testing;
  Common::Guid id;
  id.data1 = 0xC0;
  return Comp({{"Counter", Comp({{"CounterObjectTemplate", Comp({{"ID", With(GuidU(id), "PrimaryKey", Nil())}})}})}});
}

// A sort key on property `name`, descending when asked.
inline UnitPtr SortKey(const std::string& name, bool descending) {
  using namespace Por::Testing;
  UnitPtr leaf = DW(0);
  if (descending) Trait(*leaf, "Descending", Nil());
  return Comp({{name, std::move(leaf)}});
}

// Collects the objects a read delivers.
class CollectingConsumer : public Dml::ObjectConsumer {
 public:
  void Consume(const Dml::ObjectPtr& object) override { objects.push_back(object); }
  std::vector<Dml::ObjectPtr> objects;
};

// Store calls run to their end on the calling thread.
inline std::unique_ptr<Dml::ObjectStoreTransaction> BeginSync(Dml::ObjectStore& store, Common::Error* error = nullptr) {
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction;
  Common::Error result = RunSync([&](Async::ActionHandler& h) { return store.BeginTransaction(transaction, h); });
  if (error != nullptr) *error = result;
  return result ? nullptr : std::move(transaction);
}
inline Common::Error CreateSync(Dml::ObjectStoreTransaction& transaction, const Por::View::Unit& object) {
  return RunSync([&](Async::ActionHandler& h) { return transaction.CreateObject(object, nullptr, h); });
}
inline Common::Error UpdateSync(Dml::ObjectStoreTransaction& transaction, const Por::View::Unit& key,
                                const Por::View::Unit& patch) {
  return RunSync([&](Async::ActionHandler& h) { return transaction.UpdateObject(key, patch, nullptr, h); });
}
inline Common::Error CommitSync(Dml::ObjectStoreTransaction& transaction) {
  return RunSync([&](Async::ActionHandler& h) { return transaction.Commit(h); });
}
inline Common::Error RollbackSync(Dml::ObjectStoreTransaction& transaction) {
  return RunSync([&](Async::ActionHandler& h) { return transaction.Rollback(h); });
}
// The objects ReadObjects (or ReadCount) delivers; a failed read leaves its error in `error`.
inline std::vector<Dml::ObjectPtr> ReadSync(const Dml::ObjectStoreTransaction& transaction,
                                            const Dml::ReportSpecification& request, bool count = false,
                                            Common::Error* error = nullptr) {
  CollectingConsumer consumer;
  Common::Error result = RunSync([&](Async::ActionHandler& h) {
    return count ? transaction.ReadCount(request, consumer, h) : transaction.ReadObjects(request, consumer, h);
  });
  if (error != nullptr) *error = result;
  return consumer.objects;
}

}  // namespace DmlTest

#endif  // VELRUN_TESTS_DML_SUPPORT_DML_FIXTURES_H_
