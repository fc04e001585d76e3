#include "dml/stores/composite_store.h"

#include "async/barrier.h"
#include "async/job_blocks.h"
#include "async/semaphore.h"
#include "dml/client/options/errors.h"
#include "dml/client/options/report_specification.h"
#include "dml/dml_error.h"
#include "dml/object_key.h"
#include "dml/stores/composite_loop.h"
#include "dml/stores/composite_results.h"
#include "dml/stores/consumers.h"
#include "dml/stores/iterators.h"
#include "dml/stores/modification_results.h"
#include "dml/stores/reversed_reads.h"
#include "dml/stores/run_in_turn.h"
#include "dml/stores/store_reads.h"
#include "por/util/diff.h"

namespace Dml {

namespace {

using Async::ActionAdaptor;
using ComponentStep = std::function<std::shared_ptr<Async::Job>(ObjectStoreTransaction&, Async::ActionHandler&)>;
using Acceptance = bool (*)(const ObjectPtr& before, const ObjectPtr& after);

template <class Position>
class TransactionCollection : public TransactionIterator {
 public:
  TransactionCollection(Position position, Position end) : position_(position), end_(end) { SkipEmpty(); }
  bool HasCurrent() const override { return position_ != end_; }
  void Next() override {
    ++position_;
    SkipEmpty();
  }
  ObjectStoreTransaction& Current() const override { return **position_; }

 private:
  // Entries of components whose transaction was never opened.
  void SkipEmpty() {
    while (position_ != end_ && *position_ == nullptr) ++position_;
  }

  Position position_;
  const Position end_;
};

// A pointer to a part of a larger object that does not keep it alive (the object holds the pointer).
template <class T>
std::shared_ptr<T> Unowned(T* part) {
  return std::shared_ptr<T>(std::shared_ptr<void>(), part);
}

// The result handed to each component of a write: passes the images on, then judges from them
// whether the component took the write. Cleared before each component.
class ComponentReport final : public StoreModificationResult {
 public:
  ComponentReport(StoreModificationResult& next, Acceptance accepts) : next_(next), accepts_(accepts) {}
  void Clear() {
    before_.reset();
    after_.reset();
    accepted_ = false;
  }
  bool IsAccepted() const { return accepted_; }
  const ObjectPtr& GetBefore() const { return before_; }
  const ObjectPtr& GetAfter() const { return after_; }
  void SetBefore(const ObjectPtr& before) override {
    before_ = before;
    next_.SetBefore(before);
  }
  void SetAfter(const ObjectPtr& after) override {
    next_.SetAfter(after);
    after_ = after;
    accepted_ = accepts_(before_, after);
  }

 private:
  StoreModificationResult& next_;
  const Acceptance accepts_;
  ObjectPtr before_;
  ObjectPtr after_;
  bool accepted_ = false;
};

// A write asked of the components in turn until one takes it, then the last reports delivered. An
// accepting component that fails, and (with `stop_on_exists`) a component that says the object
// exists, end the write with the composite error: going on would store the object twice or report
// a failed write as done. Without an accepting component the verdict decides: the composite error,
// or the last reports delivered.
//
// A write that gives an object an id (a create, an update that changes the key) is then checked
// against every other component, as a single store refuses a second object under one id: an id
// held elsewhere (or a component that cannot answer) undoes the write in the component that took
// it and fails the operation with the composite error over "exists" (or that component's error).
// Every record of the write lives in this one object.
template <class Aggregator>
class AcceptingWrite : public ComponentLoop {
 protected:
  AcceptingWrite(const TransactionList& transactions, bool reverse, const char16_t* operation,
                 const ModificationResultPtr& result, StoreModificationResult* observer, Acceptance accepts,
                 bool stop_on_exists, Async::ActionHandler& handler)
      : ComponentLoop(transactions, reverse, handler),
        last_(result),
        report_(observer != nullptr ? *observer : last_, accepts),
        aggregator_(operation),
        operation_(operation),
        stop_on_exists_(stop_on_exists) {}

  // The write on one component, reporting to `report`.
  virtual std::shared_ptr<Async::Job> Write(ObjectStoreTransaction& component, const ModificationResultPtr& report,
                                            Async::ActionHandler& handler) = 0;
  // After a component took the write (`report` holds its images): the key no other component may
  // hold, or null.
  virtual const Por::View::Unit* GetKeyToCheck(const ComponentReport& report) = 0;
  // Takes the write back in the component that took it (`report` holds its images).
  virtual std::shared_ptr<Async::Job> Undo(ObjectStoreTransaction& component, const ComponentReport& report,
                                           Async::ActionHandler& handler) = 0;
  // After a component completed the write without taking it (`report` holds its images).
  virtual void Declined(const ComponentReport&) {}

  LastModificationResult last_;

 private:
  enum class Pass { kWrite, kCheck, kUndo };

  class Finder final : public ObjectConsumer {
   public:
    void Consume(const ObjectPtr& object) override { found = found || object != nullptr; }
    bool found = false;
  };

  std::shared_ptr<Async::Job> CallComponent(ObjectStoreTransaction& component, Async::ActionHandler& handler) final {
    switch (pass_) {
      case Pass::kWrite:
        report_.Clear();
        return Write(component, Share<StoreModificationResult>(&report_), handler);
      case Pass::kCheck:
        if (GetIndex() == taker_) break;
        return component.SelectObjectByKey(*key_, finder_, handler);
      case Pass::kUndo:
        if (GetIndex() != taker_) break;
        return Undo(component, report_, handler);
    }
    return Async::CompleteWithSuccess(handler);
  }

  bool Judge(Common::Error outcome, Common::Error* result) final {
    switch (pass_) {
      case Pass::kWrite:
        return JudgeWrite(std::move(outcome), result);
      case Pass::kCheck:
        if (outcome) {
          conflict_ = WithoutJobRecord(std::move(outcome));
        } else if (finder_.found) {
          conflict_ = Errors::MakeObjectExists(kTakenElsewhereTag, *key_);
        } else {
          return true;
        }
        pass_ = Pass::kUndo;
        StartPass(false);
        return true;
      case Pass::kUndo:
        return true;  // the write fails whatever the undo answers
    }
    return true;
  }

  bool JudgeWrite(Common::Error outcome, Common::Error* result) {
    const bool failed = !outcome.IsEmpty();
    const bool exists = stop_on_exists_ && failed && outcome.HasCode(ErrorCode::kObjectExists);
    // A component that reported holding the object (an update that dropped it included) and failed
    // has done part of the write: no other component may be asked.
    const bool held = report_.IsAccepted() || report_.GetBefore() != nullptr;
    aggregator_.Aggregate(std::move(outcome));
    if ((held && failed) || exists) {
      *result = aggregator_.ComposeError();
      return false;
    }
    if (!report_.IsAccepted()) {
      Declined(report_);
      return true;
    }
    key_ = GetKeyToCheck(report_);
    if (key_ == nullptr) {
      last_.Deliver();
      return false;
    }
    taker_ = GetIndex();
    pass_ = Pass::kCheck;
    StartPass(false);
    return true;
  }

  Common::Error End() final {
    switch (pass_) {
      case Pass::kWrite:
        if (!aggregator_.IsSucceeded()) return aggregator_.ComposeError();
        break;
      case Pass::kCheck:
        break;
      case Pass::kUndo: {
        Common::Error error = Errors::MakeCompositeStoreFailure(kUndoneWriteTag, operation_);
        error.SetCause(conflict_);
        return error;
      }
    }
    last_.Deliver();
    return Common::Error();
  }

  static constexpr Common::LineTag kTakenElsewhereTag = 0x6E2B91C4D07A3F15ULL;
  static constexpr Common::LineTag kUndoneWriteTag = 0x6E2B91C4D07A3F16ULL;

  ComponentReport report_;
  Aggregator aggregator_;
  const char16_t* const operation_;
  const bool stop_on_exists_;
  Pass pass_ = Pass::kWrite;
  size_t taker_ = 0;
  const Por::View::Unit* key_ = nullptr;
  Finder finder_;
  Common::Error conflict_;
};

class CreateRun final : public AcceptingWrite<StrictResultAggregator> {
 public:
  CreateRun(const TransactionList& transactions, const Por::View::Unit& object, const ModificationResultPtr& result,
            Async::ActionHandler& handler)
      : AcceptingWrite(transactions, false, u"CreateObject", result, nullptr, WasCreated, true, handler),
        object_(object) {}

 private:
  std::shared_ptr<Async::Job> Write(ObjectStoreTransaction& component, const ModificationResultPtr& report,
                                    Async::ActionHandler& handler) override {
    return component.CreateObject(object_, report, handler);
  }
  const Por::View::Unit* GetKeyToCheck(const ComponentReport&) override { return &GetObjectKey(object_); }
  std::shared_ptr<Async::Job> Undo(ObjectStoreTransaction& component, const ComponentReport&,
                                   Async::ActionHandler& handler) override {
    return component.DeleteObject(GetObjectKey(object_), nullptr, handler);
  }
  const Por::View::Unit& object_;
};

class DeleteRun final : public AcceptingWrite<LazyResultAggregator> {
 public:
  DeleteRun(const TransactionList& transactions, const Por::View::Unit& object, const ModificationResultPtr& result,
            Async::ActionHandler& handler)
      : AcceptingWrite(transactions, false, u"DeleteObject", result, nullptr, WasDeleted, false, handler),
        object_(object) {}

 private:
  std::shared_ptr<Async::Job> Write(ObjectStoreTransaction& component, const ModificationResultPtr& report,
                                    Async::ActionHandler& handler) override {
    return component.DeleteObject(object_, report, handler);
  }
  const Por::View::Unit* GetKeyToCheck(const ComponentReport&) override { return nullptr; }
  std::shared_ptr<Async::Job> Undo(ObjectStoreTransaction&, const ComponentReport&,
                                   Async::ActionHandler& handler) override {
    return Async::CompleteWithSuccess(handler);
  }
  const Por::View::Unit& object_;
};

}  // namespace

// An update that moves its object: the updated object, and the component that dropped it with the
// object as it held it, so that a move that cannot be completed puts it back.
struct CompositeObjectStore::Transaction::Move {
  std::shared_ptr<Por::Construction::Unit> unit;
  ObjectPtr before;
  size_t source = 0;
};

namespace {

// The update in place, the common store first; an object a component dropped goes to `move` (and is
// then created through CreateObject, which checks its id). An update that changes the key of an
// object it keeps is checked here.
class UpdateRun final : public AcceptingWrite<LazyResultAggregator> {
 public:
  using Move = CompositeObjectStore::Transaction::Move;

  UpdateRun(const TransactionList& transactions, const Por::View::Unit& object, const Por::View::Unit& patch,
            const ModificationResultPtr& result, Move* move, Por::Construction::UnitFactory& factory,
            Async::ActionHandler& handler)
      : AcceptingWrite(transactions, true, u"UpdateOrMoveObject", result, &observer_, WasUpdated, false, handler),
        observer_(Unowned<StoreModificationResult>(&last_), &move->unit, patch, factory),
        move_(move),
        object_(object),
        patch_(patch),
        factory_(factory) {}

 private:
  std::shared_ptr<Async::Job> Write(ObjectStoreTransaction& component, const ModificationResultPtr& report,
                                    Async::ActionHandler& handler) override {
    return component.UpdateObject(object_, patch_, report, handler);
  }
  const Por::View::Unit* GetKeyToCheck(const ComponentReport& report) override {
    const Por::View::Unit& after = *report.GetAfter();
    if (GetObjectId(after) == GetObjectId(*report.GetBefore())) return nullptr;
    return &GetObjectKey(after);
  }
  // Back to the before-image, under the new key.
  std::shared_ptr<Async::Job> Undo(ObjectStoreTransaction& component, const ComponentReport& report,
                                   Async::ActionHandler& handler) override {
    back_ = Por::Util::CreatePackedDiff(*report.GetAfter(), *report.GetBefore(), factory_);
    // Some components want a result to report to (the common store's wrapper does).
    return component.UpdateObject(GetObjectKey(*report.GetAfter()), *back_, Share<StoreModificationResult>(&discard_),
                                  handler);
  }

  void Declined(const ComponentReport& report) override {
    if (move_->unit == nullptr || move_->before != nullptr) return;
    if (report.GetBefore() == nullptr || report.GetAfter() != nullptr) return;
    move_->before = report.GetBefore();
    move_->source = GetIndex();
  }

  UnitToMoveObserver observer_;
  Move* const move_;
  const Por::View::Unit& object_;
  const Por::View::Unit& patch_;
  Por::Construction::UnitFactory& factory_;
  std::unique_ptr<Por::Construction::Unit> back_;
  NullStoreModificationResult discard_;
};

// Runs the step on every component, one after another; fails with the composite error after the
// last when the verdict is no. With `stop_on_failure` a failing component ends the operation with
// its own error.
template <class Aggregator>
class EachComponent final : public ComponentLoop {
 public:
  EachComponent(const TransactionList& transactions, ComponentStep step, const char16_t* operation,
                bool stop_on_failure, Async::ActionHandler& handler)
      : ComponentLoop(transactions, false, handler),
        step_(std::move(step)),
        aggregator_(operation),
        stop_on_failure_(stop_on_failure) {}

 private:
  std::shared_ptr<Async::Job> CallComponent(ObjectStoreTransaction& component, Async::ActionHandler& handler) override {
    return step_(component, handler);
  }
  bool Judge(Common::Error outcome, Common::Error* result) override {
    if (stop_on_failure_ && !outcome.IsEmpty()) {
      aggregator_.Aggregate(outcome);
      *result = std::move(outcome);
      return false;
    }
    aggregator_.Aggregate(std::move(outcome));
    return true;
  }
  Common::Error End() override { return aggregator_.IsSucceeded() ? Common::Error() : aggregator_.ComposeError(); }

  const ComponentStep step_;
  Aggregator aggregator_;
  const bool stop_on_failure_;
};

template <class Aggregator>
std::shared_ptr<Async::Job> ForEachComponent(const TransactionList& transactions, ComponentStep step,
                                             const char16_t* operation, bool stop_on_failure,
                                             Async::ActionHandler& handler) {
  return ComponentLoop::Start(std::make_shared<EachComponent<Aggregator>>(transactions, std::move(step), operation,
                                                                          stop_on_failure, handler));
}

}  // namespace

std::shared_ptr<TransactionIterator> MakeTransactionCursor(const TransactionList& transactions, bool reverse) {
  if (reverse) {
    return std::make_shared<TransactionCollection<TransactionList::const_reverse_iterator>>(transactions.rbegin(),
                                                                                           transactions.rend());
  }
  return std::make_shared<TransactionCollection<TransactionList::const_iterator>>(transactions.begin(),
                                                                                 transactions.end());
}

std::shared_ptr<Async::Job> CompositeObjectStore::BeginTransaction(std::unique_ptr<ObjectStoreTransaction>& out,
                                                                   Async::ActionHandler& handler) {
  auto transaction = std::make_unique<Transaction>(*this, components_->size());
  Transaction* opened = transaction.get();
  out = std::move(transaction);
  std::vector<StoreCall> calls;
  for (size_t i = 0; i < components_->size(); ++i) {
    auto slot = std::make_shared<std::unique_ptr<ObjectStoreTransaction>>();
    std::shared_ptr<ObjectStore> component = (*components_)[i];
    calls.push_back([component, slot](Async::ActionHandler& h) { return component->BeginTransaction(*slot, h); });
    calls.push_back(MakeImmediateCall([opened, i, slot] { opened->Entries()[i] = std::move(*slot); }));
  }
  return RunInTurn(std::move(calls), handler);
}

std::shared_ptr<Async::Job> CompositeObjectStore::Transaction::CreateObject(const Por::View::Unit& object,
                                                                            const ModificationResultPtr& result,
                                                                            Async::ActionHandler& handler) {
  return ComponentLoop::Start(std::make_shared<CreateRun>(transactions_, object, result, handler));
}

std::shared_ptr<Async::Job> CompositeObjectStore::Transaction::UpdateObject(const Por::View::Unit& object,
                                                                            const Por::View::Unit& patch,
                                                                            const ModificationResultPtr& result,
                                                                            Async::ActionHandler& handler) {
  auto move = std::make_shared<Move>();
  auto failure = std::make_shared<Common::Error>();
  return RunInTurn({[this, &object, &patch, result, move](Async::ActionHandler& h) {
                      return UpdateOrMoveObject(object, patch, result, move.get(), h);
                    },
                    // The caller learns of the move through the update's own report.
                    MapOutcome(
                        [this, move](Async::ActionHandler& h) {
                          if (move->unit == nullptr) return Async::CompleteWithSuccess(h);
                          return CreateObject(*move->unit, nullptr, h);
                        },
                        [failure](Common::Error error) {
                          *failure = std::move(error);
                          return Common::Error();
                        }),
                    // A move that failed puts the object back where it was, as it was; the update
                    // then fails with the create's error.
                    [this, move, failure](Async::ActionHandler& h) {
                      if (failure->IsEmpty() || move->before == nullptr) return Async::CompleteWithSuccess(h);
                      return transactions_[move->source]->CreateObject(*move->before, nullptr, h);
                    },
                    [failure](Async::ActionHandler& h) { return Async::CompleteWithResult(*failure, h); }},
                   handler);
}

std::shared_ptr<Async::Job> CompositeObjectStore::Transaction::UpdateOrMoveObject(
    const Por::View::Unit& object, const Por::View::Unit& patch, const ModificationResultPtr& result, Move* move,
    Async::ActionHandler& handler) {
  return ComponentLoop::Start(
      std::make_shared<UpdateRun>(transactions_, object, patch, result, move, store_.GetUnitFactory(), handler));
}

std::shared_ptr<Async::Job> CompositeObjectStore::Transaction::DeleteObject(const Por::View::Unit& object,
                                                                            const ModificationResultPtr& result,
                                                                            Async::ActionHandler& handler) {
  return ComponentLoop::Start(std::make_shared<DeleteRun>(transactions_, object, result, handler));
}

std::shared_ptr<Async::Job> CompositeObjectStore::Transaction::ReadCount(const ReportSpecification& request,
                                                                         ObjectConsumer& consumer,
                                                                         Async::ActionHandler& handler) const {
  auto count = std::make_shared<std::shared_ptr<Por::Construction::Unit>>();
  auto counter = std::make_shared<CountObjectsConsumer>(*count, store_.GetUnitFactory());
  return RunInTurn({[this, &request, counter](Async::ActionHandler& h) {
                      return ForEachComponent<StrictResultAggregator>(
                          transactions_,
                          [&request, counter](ObjectStoreTransaction& component, Async::ActionHandler& step) {
                            return component.ReadCount(request, *counter, step);
                          },
                          u"ReadCount", false, h);
                    },
                    MakeImmediateCall([count, &consumer] {
                      if (*count != nullptr) consumer.Consume(*count);
                    })},
                   handler);
}

std::shared_ptr<Async::Job> CompositeObjectStore::Transaction::ReadObjects(const ReportSpecification& request,
                                                                           ObjectConsumer& consumer,
                                                                           Async::ActionHandler& handler) const {
  auto iterator = std::make_shared<std::unique_ptr<ObjectIterator>>();
  return RunInTurn(
      {[this, &request, iterator](Async::ActionHandler& h) { return BeginIteration(request, *iterator, h); },
       [iterator, &consumer](Async::ActionHandler& h) { return ConsumeIterator(**iterator, consumer, h); }},
      handler);
}

std::shared_ptr<Async::Job> CompositeObjectStore::Transaction::BeginIteration(const ReportSpecification& request,
                                                                              std::unique_ptr<ObjectIterator>& out,
                                                                              Async::ActionHandler& handler) const {
  if (request.HasCounter()) {
    // One counter over all components, as ReadCount gives it.
    auto counter = std::make_unique<IterableCollection>(&store_.GetUnitFactory());
    IterableCollection& collection = *counter;
    out = std::move(counter);
    return ReadCount(request, collection, handler);
  }
  if (request.IsReverseReportOrder()) {
    // The page is made of the merge: it is read forward, then handed out from its end.
    return BeginReversedIteration(request, out, store_.GetUnitFactory(), handler,
                                  [this](const ReportSpecification& forward, ObjectConsumer& consumer,
                                         Async::ActionHandler& h) { return ReadObjects(forward, consumer, h); });
  }
  std::unique_ptr<CompositeIterator> merged = MakeCompositeIterator(request);
  CompositeIterator* composite = merged.get();
  // A page that spans components: each is asked for offset plus limit objects from its start, and
  // the offset is skipped above the merge.
  const uint32_t offset = request.GetOffset();
  auto component_request = std::make_shared<ReportSpecification>(offset > 0 ? request.WithoutOffset() : request);
  OffsetIterator* skipper = nullptr;
  std::unique_ptr<ObjectIterator> top = std::move(merged);
  if (offset > 0) {
    auto paged = std::make_unique<OffsetIterator>(offset, std::shared_ptr<ObjectIterator>(std::move(top)));
    skipper = paged.get();
    top = std::move(paged);
  }
  out = ApplyLimit(request, std::move(top));

  ComponentStep step = [component_request, composite](ObjectStoreTransaction& component, Async::ActionHandler& h) {
    auto iterator = std::make_shared<std::unique_ptr<ObjectIterator>>();
    return RunInTurn({[&component, component_request, iterator](Async::ActionHandler& begin) {
                        return component.BeginIteration(*component_request, *iterator, begin);
                      },
                      MakeImmediateCall([composite, iterator] {
                        composite->Add(std::shared_ptr<ObjectIterator>(std::move(*iterator)));
                      })},
                     h);
  };
  std::vector<StoreCall> calls{[this, step](Async::ActionHandler& h) {
    return ForEachComponent<StrictResultAggregator>(transactions_, step, u"BeginIteration", true, h);
  }};
  if (skipper != nullptr) calls.push_back([skipper](Async::ActionHandler& h) { return skipper->Skip(h); });
  return RunInTurn(std::move(calls), handler);
}

std::shared_ptr<Async::Job> CompositeObjectStore::Transaction::SelectObjectByKey(const Por::View::Unit& key,
                                                                                 ObjectConsumer& consumer,
                                                                                 Async::ActionHandler& handler) const {
  return ForEachComponent<LazyResultAggregator>(
      transactions_,
      [&key, &consumer](ObjectStoreTransaction& component, Async::ActionHandler& h) {
        return component.SelectObjectByKey(key, consumer, h);
      },
      u"SelectObjectByKey", false, handler);
}

std::shared_ptr<Async::Job> CompositeObjectStore::Transaction::CommitComponent(ObjectStoreTransaction& component,
                                                                               Async::ActionHandler& handler) {
  return component.Commit(handler);
}

std::shared_ptr<Async::Job> CompositeObjectStore::Transaction::Commit(Async::ActionHandler& handler) {
  // Every component is committed, also after a failure: what was committed stays.
  return ForEachComponent<StrictResultAggregator>(
      transactions_,
      [this](ObjectStoreTransaction& component, Async::ActionHandler& h) { return CommitComponent(component, h); },
      u"Commit", false, handler);
}

std::shared_ptr<Async::Job> CompositeObjectStore::Transaction::Rollback(Async::ActionHandler& handler) {
  Async::LazyBarrier barrier;
  for (const std::shared_ptr<ObjectStoreTransaction>& component : transactions_) {
    if (component == nullptr) continue;
    ObjectStoreTransaction* target = component.get();
    if (barrier.Start(ActionAdaptor::Make([target](Async::ActionHandler& h) { return target->Rollback(h); }))) break;
  }
  return barrier.Wait(handler);
}

}  // namespace Dml
