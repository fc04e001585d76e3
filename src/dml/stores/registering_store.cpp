#include "dml/stores/registering_store.h"

#include <functional>

#include "async/job_control.h"
#include "async/semaphore.h"
#include "dml/client/options/errors.h"
#include "dml/client/options/pattern_constraints.h"
#include "dml/client/options/report_options.h"
#include "dml/client/options/report_specification.h"
#include "dml/dml_error.h"
#include "dml/message.h"
#include "dml/object_key.h"
#include "dml/stores/iterators.h"
#include "dml/stores/modification_results.h"
#include "dml/stores/run_in_turn.h"
#include "dml/stores/store_reads.h"
#include "por/util/patterns.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/stores/registering_store.cpp");

// The call, whatever its outcome, succeeds.
StoreCall Tolerant(StoreCall call) {
  return MapOutcome(std::move(call), [](Common::Error) { return Common::Error(); });
}

Common::Error RunSync(const StoreCall& call) {
  Async::ActionAdaptor action(call);
  return Async::ExecuteSync(action);
}

// What the component reported of an update, after the store pattern judged the new state.
struct UpdateOutcome {
  Message message;
  // The component reported a new state that does not match the store pattern.
  bool moved_out = false;
  // That state: the object to delete goes by its key, which the update may have changed.
  ObjectPtr left;
};

// Reports to the caller's result what the component reports, with the new state emptied when it no
// longer matches the store pattern, and records it in the outcome.
class AwareUpdateResult final : public StoreModificationResult {
 public:
  AwareUpdateResult(ModificationResultPtr result, ObjectPtr pattern, std::shared_ptr<UpdateOutcome> outcome)
      : result_(std::move(result)), pattern_(std::move(pattern)), outcome_(std::move(outcome)) {}

  void SetBefore(const ObjectPtr& before) override {
    outcome_->message.before = before;
    if (result_ != nullptr) result_->SetBefore(before);
  }

  void SetAfter(const ObjectPtr& after) override {
    ObjectPtr kept = after;
    if (kept != nullptr && pattern_ != nullptr && !Por::Util::MatchesPattern(*kept, *pattern_)) {
      outcome_->left = kept;
      kept.reset();
      outcome_->moved_out = true;
    }
    outcome_->message.after = kept;
    if (result_ != nullptr) result_->SetAfter(kept);
  }

 private:
  const ModificationResultPtr result_;
  const ObjectPtr pattern_;
  const std::shared_ptr<UpdateOutcome> outcome_;
};

class RegisteringObjectStoreTransaction final : public DelegatingObjectStoreTransaction {
 public:
  RegisteringObjectStoreTransaction(std::unique_ptr<ObjectStoreTransaction> component, Common::WString name,
                                    ObjectPtr pattern, PersistentObjectRegistry& registry)
      : DelegatingObjectStoreTransaction(std::move(component)),
        name_(std::move(name)),
        pattern_(std::move(pattern)),
        registry_(registry) {}

  // Registry changes of a transaction that ends uncommitted do not stand.
  ~RegisteringObjectStoreTransaction() override {
    if (changed_) registry_.EndTransaction(false);
  }

  std::shared_ptr<Async::Job> CreateObject(const Por::View::Unit& object, const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override {
    if (pattern_ != nullptr && !Por::Util::MatchesPattern(object, *pattern_)) {
      NotifyModification(result, nullptr, nullptr);
      return Async::CompleteWithSuccess(handler);
    }
    return RunInTurn({Named([this, &object, result](Async::ActionHandler& h) {
                        return GetInner().CreateObject(object, result, h);
                      }),
                      Named([this, &object](Async::ActionHandler& h) {
                        return registry_.Register(object, GetInner(), changed_, h);
                      })},
                     handler);
  }

  std::shared_ptr<Async::Job> UpdateObject(const Por::View::Unit& object, const Por::View::Unit& patch,
                                           const ModificationResultPtr& result, Async::ActionHandler& handler) override {
    if (registry_.IsRecordKey(object)) {
      return Async::CompleteWithResult(Name(Errors::MakeObjectNotFound(VELRUN_TAG(2), object)), handler);
    }
    auto outcome = std::make_shared<UpdateOutcome>();
    auto aware = std::make_shared<AwareUpdateResult>(result, pattern_, outcome);
    return RunInTurn({Named([this, &object, &patch, aware](Async::ActionHandler& h) {
                        return GetInner().UpdateObject(object, patch, aware, h);
                      }),
                      Named([this, outcome](Async::ActionHandler& h) {
                        if (outcome->message.after != nullptr) {
                          return registry_.Register(*outcome->message.after, GetInner(), changed_, h);
                        }
                        // Only an object that left the store is deleted: a component that reports
                        // no new state (a no-op update) keeps its object.
                        if (outcome->moved_out)
                          return GetInner().DeleteObject(GetObjectKey(*outcome->left), nullptr, h);
                        return Async::CompleteWithSuccess(h);
                      })},
                     handler);
  }

  std::shared_ptr<Async::Job> DeleteObject(const Por::View::Unit& object, const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override {
    if (registry_.IsRecordKey(object)) {
      return Async::CompleteWithResult(Errors::MakeObjectNotFound(VELRUN_TAG(3), object), handler);
    }
    return GetInner().DeleteObject(object, result, handler);
  }

  std::shared_ptr<Async::Job> SelectObjectByKey(const Por::View::Unit& key, ObjectConsumer& consumer,
                                                Async::ActionHandler& handler) const override {
    if (registry_.IsRecordKey(key)) return Async::CompleteWithSuccess(handler);
    return GetInner().SelectObjectByKey(key, consumer, handler);
  }

  // One counter object: the component's count, or 0 when the registry rules the read out.
  std::shared_ptr<Async::Job> ReadCount(const ReportSpecification& request, ObjectConsumer& consumer,
                                        Async::ActionHandler& handler) const override {
    // The component's request lives as long as the run.
    auto component_request = WithoutRecord(request);
    return RunInTurn({PrepareRegistry(), [this, &request, component_request, &consumer](Async::ActionHandler& h) {
                        if (registry_.MayMatch(request.GetPattern()) || CheckPatternConstraints(request)) {
                          return Named([this, component_request, &consumer](Async::ActionHandler& inner) {
                            return GetInner().ReadCount(*component_request, consumer, inner);
                          })(h);
                        }
                        consumer.Consume(ReportOptions::MakeCounterObject(0, request.GetCounterObjectTemplate(),
                                                                          request.GetUnitFactory()));
                        return Async::CompleteWithSuccess(h);
                      }},
                     handler);
  }

  std::shared_ptr<Async::Job> ReadObjects(const ReportSpecification& request, ObjectConsumer& consumer,
                                          Async::ActionHandler& handler) const override {
    struct State {
      explicit State(const ReportSpecification& r) : request(r) {}
      ReportSpecification request;
      std::unique_ptr<ObjectIterator> iterator;
    };
    auto state = std::make_shared<State>(request);
    return RunInTurn({[this, state](Async::ActionHandler& h) {
                        return BeginIteration(state->request, state->iterator, h);
                      },
                      [state, &consumer](Async::ActionHandler& h) {
                        return ConsumeIterator(*state->iterator, consumer, h);
                      }},
                     handler);
  }

  std::shared_ptr<Async::Job> BeginIteration(const ReportSpecification& request, std::unique_ptr<ObjectIterator>& out,
                                             Async::ActionHandler& handler) const override {
    auto component_request = WithoutRecord(request);
    return RunInTurn({PrepareRegistry(), [this, &request, component_request, &out](Async::ActionHandler& h) {
                        if (registry_.MayMatch(request.GetPattern()) || CheckPatternConstraints(request)) {
                          return Named([this, component_request, &out](Async::ActionHandler& inner) {
                            return GetInner().BeginIteration(*component_request, out, inner);
                          })(h);
                        }
                        out = std::make_unique<EmptyIterator>();
                        return Async::CompleteWithSuccess(h);
                      }},
                     handler);
  }

  std::shared_ptr<Async::Job> Commit(Async::ActionHandler& handler) override {
    StoreCall commit = [this](Async::ActionHandler& h) { return GetInner().Commit(h); };
    return MapOutcome(std::move(commit), [this](Common::Error result) {
      if (changed_) {
        changed_ = false;
        registry_.EndTransaction(!result);
      }
      return Name(std::move(result));
    })(handler);
  }

  std::shared_ptr<Async::Job> Rollback(Async::ActionHandler& handler) override {
    if (changed_) {
      changed_ = false;
      registry_.EndTransaction(false);
    }
    return GetInner().Rollback(handler);
  }

 private:
  // A failure as the error of this custom store, with the failure as its cause.
  Common::Error Name(Common::Error result) const {
    if (!result || result.GetCode() == 0) return result;
    Common::Error named = Errors::MakeCustomStoreFailure(VELRUN_TAG(1), name_);
    named.SetCause(result);
    return named;
  }

  StoreCall Named(StoreCall call) const {
    return MapOutcome(std::move(call), [this](Common::Error result) { return Name(std::move(result)); });
  }

  // The registry record is bookkeeping of this store, not one of the caller's objects: reads leave
  // it out.
  std::shared_ptr<const ReportSpecification> WithoutRecord(const ReportSpecification& request) const {
    return std::make_shared<const ReportSpecification>(request.Excluding({registry_.GetRecordId()}));
  }

  // Loads the registry when it is not known; reads go on unpruned when that fails.
  StoreCall PrepareRegistry() const {
    return Tolerant([this](Async::ActionHandler& h) { return registry_.Prepare(GetInner(), changed_, h); });
  }

  const Common::WString name_;
  const ObjectPtr pattern_;
  PersistentObjectRegistry& registry_;
  // The registry changed in this transaction (reads may load it, hence mutable).
  mutable bool changed_ = false;
};

}  // namespace

RegisteringObjectStore::RegisteringObjectStore(std::unique_ptr<ObjectStore> component, const std::string& name,
                                               ObjectPtr pattern, RegistryMaker registry_maker,
                                               Por::Construction::UnitFactory& factory)
    : BaseDecoratingObjectStore(std::move(component)),
      name_(Common::WidenBytes(name)),
      pattern_(std::move(pattern)),
      registry_(name, std::move(registry_maker), factory) {
  // The outcome is not the construction's: a registry that could not be loaded stays unknown.
  std::unique_ptr<ObjectStoreTransaction> transaction;
  ObjectStore& store = GetInnerStore();
  if (RunSync([&](Async::ActionHandler& h) { return store.BeginTransaction(transaction, h); }) || !transaction) return;
  bool changed = false;
  RunSync([&](Async::ActionHandler& h) { return registry_.Load(*transaction, changed, h); });
  const Common::Error committed = RunSync([&](Async::ActionHandler& h) { return transaction->Commit(h); });
  if (changed) registry_.EndTransaction(!committed);
}

std::unique_ptr<ObjectStoreTransaction> RegisteringObjectStore::DecorateTransaction(
    std::unique_ptr<ObjectStoreTransaction> inner) {
  return std::make_unique<RegisteringObjectStoreTransaction>(std::move(inner), name_, pattern_, registry_);
}

std::unique_ptr<BaseDecoratingObjectStore> MakeRegisteringObjectStore(std::unique_ptr<ObjectStore> component,
                                                                      const std::string& name, ObjectPtr pattern,
                                                                      RegistryMaker registry_maker,
                                                                      Por::Construction::UnitFactory& factory) {
  return std::make_unique<RegisteringObjectStore>(std::move(component), name, std::move(pattern),
                                                  std::move(registry_maker), factory);
}

std::unique_ptr<BaseDecoratingObjectStore> MakeRegisteringObjectStore(std::unique_ptr<ObjectStore> component,
                                                                      const StoreDefinition& definition,
                                                                      Por::Construction::UnitFactory& factory) {
  RegistryMaker maker = [definition] { return definition.CreateRegistry(); };
  return MakeRegisteringObjectStore(std::move(component), definition.GetName(), definition.GetPattern(factory),
                                    std::move(maker), factory);
}

}  // namespace Dml
