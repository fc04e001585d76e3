#include "dml/stores/top_level_store.h"

#include <vector>

#include "async/barrier.h"
#include "async/job_control.h"
#include "async/semaphore.h"
#include "dml/client/operations/operations_enumerator.h"
#include "dml/client/options/report_options.h"
#include "dml/client/options/report_specification.h"
#include "dml/object_key.h"
#include "dml/stores/call_through.h"
#include "dml/stores/consumers.h"
#include "dml/stores/no_op_update.h"
#include "dml/stores/run_in_turn.h"
#include "por/unit_value.h"
#include "por/util/diff.h"
#include "por/util/properties.h"
#include "por/util/unit_locator.h"
#include "por/value_type_index.h"

namespace Dml {
namespace {

// Runs a store call to its end on this thread.
Common::Error RunSync(const Async::ActionAdaptor::Function& call) {
  Async::ActionAdaptor action(call);
  return Async::ExecuteSync(action);
}

void ThrowIfFailed(const Common::Error& error) {
  if (error) throw error;
}

// Passes the first failure of an operation definition on after tracing it as an error, as a
// failure of a barrier's member is traced.
class DefinitionHandler : public Async::ActionHandler {
 public:
  explicit DefinitionHandler(Async::ActionHandler& target) : target_(target) {}
  void OnCompletion(Common::Error result) override {
    if (result) Async::BarrierErrorTracer().Accumulate(0, result);
    target_.OnCompletion(std::move(result));
  }

 private:
  Async::ActionHandler& target_;
};

}  // namespace

int64_t ReadLastTimestamp(ObjectStore& store, Por::Construction::UnitFactory& factory) {
  std::unique_ptr<Por::Construction::Unit> key = factory.CreateComposite();
  Por::Util::AddProperty(*key, kTimeStampProperty, factory.CreateSQWord(0), factory);
  std::unique_ptr<Por::Construction::Unit> options = factory.CreateComposite();
  ReportOptions::AddDescendingSort(*options, *key, factory);
  ReportOptions::SetLimit(*options, 1, factory);
  const ReportSpecification request(std::shared_ptr<const Por::View::Unit>(factory.CreateComposite()),
                                    std::shared_ptr<const Por::View::Unit>(std::move(options)), factory);

  std::unique_ptr<ObjectStoreTransaction> transaction;
  ThrowIfFailed(RunSync([&](Async::ActionHandler& h) { return store.BeginTransaction(transaction, h); }));
  SingleObjectConsumer newest;
  ThrowIfFailed(RunSync([&](Async::ActionHandler& h) { return transaction->ReadObjects(request, newest, h); }));
  ThrowIfFailed(RunSync([&](Async::ActionHandler& h) { return transaction->Commit(h); }));
  const ObjectPtr object = newest.GetObject();
  if (object == nullptr) return 0;
  return Por::Util::GetUnitValue<int64_t>(Por::View::UnitLocator(*object).Child(kTimeStampProperty).Get());
}

TopLevelObjectStore::TopLevelObjectStore(std::unique_ptr<ObjectStore> inner, Por::Construction::UnitFactory& factory)
    : BaseDecoratingObjectStore(std::move(inner)), factory_(factory) {
  timestamp_ = std::make_shared<IncrementalTimestamp>(ReadLastTimestamp(GetInnerStore(), factory_));
}

std::unique_ptr<ObjectStoreTransaction> TopLevelObjectStore::DecorateTransaction(
    std::unique_ptr<ObjectStoreTransaction> inner) {
  return std::make_unique<TopLevelObjectStoreTransaction>(std::move(inner), *timestamp_, factory_);
}

TopLevelObjectStoreTransaction::TopLevelObjectStoreTransaction(std::unique_ptr<ObjectStoreTransaction> inner,
                                                               Timestamp& timestamp,
                                                               Por::Construction::UnitFactory& factory)
    : DelegatingObjectStoreTransaction(std::move(inner)), timestamp_(timestamp), factory_(factory) {}

std::shared_ptr<Async::Job> TopLevelObjectStoreTransaction::CreateObject(const Por::View::Unit& object,
                                                                         const ModificationResultPtr& result,
                                                                         Async::ActionHandler& handler) {
  if (Operation::Impl::HasIsTrait(object)) return RunDefinition(object, handler);
  return CallThrough<Holding<Impl::CreateTimestampUnitDecorator>>(
      [&](Holding<Impl::CreateTimestampUnitDecorator>& stamped) {
        return GetInner().CreateObject(stamped.held, result, stamped);
      },
      handler, object, timestamp_.Next());
}

std::shared_ptr<Async::Job> TopLevelObjectStoreTransaction::UpdateObject(const Por::View::Unit& object,
                                                                         const Por::View::Unit& patch,
                                                                         const ModificationResultPtr& result,
                                                                         Async::ActionHandler& handler) {
  if (IsNoOpUpdate(patch)) return Async::CompleteWithSuccess(handler);
  return CallThrough<Holding<Impl::UpdateTimestampUnitDecorator>>(
      [&](Holding<Impl::UpdateTimestampUnitDecorator>& stamped) {
        return GetInner().UpdateObject(object, stamped.held, result, stamped);
      },
      handler, patch, timestamp_.Next());
}

// The operations run in definition order, each after the previous one succeeded, so that they never
// overlap on the transaction and a failure leaves the rest undone for the batch to roll back.
std::shared_ptr<Async::Job> TopLevelObjectStoreTransaction::RunDefinition(const Por::View::Unit& definition,
                                                                          Async::ActionHandler& handler) {
  struct Run {
    std::vector<StoreOperationPtr> operations;
    size_t next = 0;
  };
  auto run = std::make_shared<Run>();
  run->operations = Operation::Apply(definition, factory_);
  if (run->operations.empty()) return Async::CompleteWithSuccess(handler);
  return CallThrough<DefinitionHandler>(
      [&](DefinitionHandler& traced) {
        return RunInTurn(
            [this, run]() -> StoreCall {
              if (run->next == run->operations.size()) return nullptr;
              StoreOperationPtr operation = run->operations[run->next++];
              return [this, operation](Async::ActionHandler& h) { return operation->Execute(*this, h); };
            },
            traced);
      },
      handler);
}

namespace Impl {

TimestampUnitDecorator::TimestampUnitDecorator(const Por::View::Unit& unit, int64_t stamp, bool add_or_update)
    : unit_(unit),
      stamp_(stamp),
      marked_(stamp_, Por::Util::DiffMarker::kAddOrUpdate),
      composite_(Por::Util::GetValueTypeIndex(unit) == Por::Type::kComposite),
      view_(unit, kTimeStampProperty, add_or_update ? static_cast<const Por::View::Unit&>(marked_) : stamp_) {}

void TimestampUnitDecorator::Accept(Por::View::UnitReader& reader) const {
  if (composite_) {
    view_.Accept(reader);
  } else {
    unit_.Accept(reader);
  }
}

}  // namespace Impl
}  // namespace Dml
