#include "dml/stores/composite_store.h"

#include "async/barrier.h"
#include "async/job_blocks.h"
#include "async/semaphore.h"
#include "dml/client/options/report_specification.h"
#include "dml/dml_error.h"
#include "dml/stores/composite_results.h"
#include "dml/stores/consumers.h"
#include "dml/stores/iterators.h"
#include "dml/stores/modification_results.h"
#include "dml/stores/run_in_turn.h"
#include "dml/stores/store_reads.h"

namespace Dml {

namespace {

using Async::ActionAdaptor;
using AggregatorPtr = std::shared_ptr<ActionListResultAggregator>;
// A write of one component; `accepted` is set when the component reports that it took the write.
using AcceptingStep =
    std::function<std::shared_ptr<Async::Job>(ObjectStoreTransaction&, bool* accepted, Async::ActionHandler&)>;
using ComponentStep = std::function<std::shared_ptr<Async::Job>(ObjectStoreTransaction&, Async::ActionHandler&)>;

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

// A loop over the components: the step runs on one component at a time, and completions inside
// their calls are looped over in one frame (RunInTurn), so long component lists do not grow the stack.
struct LoopState {
  explicit LoopState(std::shared_ptr<TransactionIterator> c) : cursor(std::move(c)) {}
  const std::shared_ptr<TransactionIterator> cursor;
  // The step on the current component has been started.
  bool running = false;
  bool finished = false;
  bool accepted = false;
  // The current component's outcome.
  Common::Error last;
};

// Runs `call`; its outcome goes to `last` and to the aggregator, whose answer (success as a rule)
// completes the step, so that a failing component does not end the loop by itself.
StoreCall RunAggregated(StoreCall call, const AggregatorPtr& aggregator, const std::shared_ptr<LoopState>& state) {
  return MapOutcome(std::move(call), [aggregator, state](Common::Error result) {
    state->last = result;
    return aggregator->Aggregate(std::move(result));
  });
}

StoreCall Fail(const AggregatorPtr& aggregator) {
  return [aggregator](Async::ActionHandler& h) { return Async::CompleteWithResult(aggregator->ComposeError(), h); };
}

StoreCall Deliver(const std::shared_ptr<Async::Action>& delivery) {
  return [delivery](Async::ActionHandler& h) { return delivery->Execute(h); };
}

// Asks the components in the cursor's order until one accepts, then delivers the last report. An
// accepting component that fails, and (for creates) a component that says the object exists, end
// the operation with the composite error: going on would store the object twice or report a failed
// write as done. Without an accepting component the verdict decides: the composite error, or the
// last reports delivered.
std::shared_ptr<Async::Job> RunUntilAccepted(const std::shared_ptr<TransactionIterator>& cursor, AcceptingStep step,
                                             const AggregatorPtr& aggregator,
                                             const std::shared_ptr<Async::Action>& delivery, bool stop_on_exists,
                                             Async::ActionHandler& handler) {
  auto state = std::make_shared<LoopState>(cursor);
  return RunInTurn(
      [state, step = std::move(step), aggregator, delivery, stop_on_exists]() -> StoreCall {
        if (state->finished) return {};
        if (state->running) {
          state->running = false;
          const bool accepted = state->accepted;
          if ((accepted && state->last) || (stop_on_exists && state->last.HasCode(ErrorCode::kObjectExists))) {
            state->finished = true;
            return Fail(aggregator);
          }
          if (accepted) {
            state->finished = true;
            return Deliver(delivery);
          }
          state->cursor->Next();
          if (!state->cursor->HasCurrent()) {
            state->finished = true;
            return aggregator->IsSucceeded() ? Deliver(delivery) : Fail(aggregator);
          }
        } else if (!state->cursor->HasCurrent()) {
          return {};  // no component at all
        }
        state->running = true;
        return RunAggregated(
            [state, step](Async::ActionHandler& h) { return step(state->cursor->Current(), &state->accepted, h); },
            aggregator, state);
      },
      handler);
}

// Runs the step on every component, one after another; fails with the composite error after the
// last when the verdict is no. With `stop_on_failure` a failing component ends the operation with
// its own error.
std::shared_ptr<Async::Job> ForEachComponent(const TransactionList& transactions, ComponentStep step,
                                             const AggregatorPtr& aggregator, bool stop_on_failure,
                                             Async::ActionHandler& handler) {
  auto state = std::make_shared<LoopState>(MakeTransactionCursor(transactions, false));
  return RunInTurn(
      [state, step = std::move(step), aggregator, stop_on_failure]() -> StoreCall {
        if (state->finished) return {};
        if (state->running) {
          state->running = false;
          if (stop_on_failure && !state->last.IsEmpty()) {
            state->finished = true;
            return [failure = state->last](Async::ActionHandler& h) { return Async::CompleteWithResult(failure, h); };
          }
          state->cursor->Next();
          if (!state->cursor->HasCurrent()) {
            state->finished = true;
            return aggregator->IsSucceeded() ? StoreCall() : Fail(aggregator);
          }
        } else if (!state->cursor->HasCurrent()) {
          return {};
        }
        state->running = true;
        return RunAggregated([state, step](Async::ActionHandler& h) { return step(state->cursor->Current(), h); },
                             aggregator, state);
      },
      handler);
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
  auto aggregator = std::make_shared<StrictResultAggregator>(u"CreateObject");
  auto last = std::make_shared<LastModificationResult>(result);
  AcceptingStep step = [&object, last](ObjectStoreTransaction& component, bool* accepted, Async::ActionHandler& h) {
    auto decision = std::make_shared<DelegatingStoreModificationResult>(accepted, WasCreated);
    return component.CreateObject(object, CombineModificationResults(last, decision), h);
  };
  return RunUntilAccepted(MakeTransactionCursor(transactions_, false), std::move(step), aggregator,
                          MakeDeliveryAction(last), true, handler);
}

std::shared_ptr<Async::Job> CompositeObjectStore::Transaction::UpdateObject(const Por::View::Unit& object,
                                                                            const Por::View::Unit& patch,
                                                                            const ModificationResultPtr& result,
                                                                            Async::ActionHandler& handler) {
  auto unit_to_move = std::make_shared<std::shared_ptr<Por::Construction::Unit>>();
  return RunInTurn({[this, &object, &patch, result, unit_to_move](Async::ActionHandler& h) {
                      return UpdateOrMoveObject(object, patch, result, unit_to_move.get(), h);
                    },
                    // The caller learns of the move through the update's own report.
                    [this, unit_to_move](Async::ActionHandler& h) {
                      if (*unit_to_move == nullptr) return Async::CompleteWithSuccess(h);
                      return CreateObject(**unit_to_move, nullptr, h);
                    }},
                   handler);
}

std::shared_ptr<Async::Job> CompositeObjectStore::Transaction::UpdateOrMoveObject(
    const Por::View::Unit& object, const Por::View::Unit& patch, const ModificationResultPtr& result,
    std::shared_ptr<Por::Construction::Unit>* unit_to_move, Async::ActionHandler& handler) {
  auto aggregator = std::make_shared<LazyResultAggregator>(u"UpdateOrMoveObject");
  auto last = std::make_shared<LastModificationResult>(result);
  auto observer = std::make_shared<UnitToMoveObserver>(last, unit_to_move, patch, store_.GetUnitFactory());
  AcceptingStep step = [&object, &patch, observer](ObjectStoreTransaction& component, bool* accepted,
                                                   Async::ActionHandler& h) {
    auto decision = std::make_shared<DelegatingStoreModificationResult>(accepted, WasUpdated);
    return component.UpdateObject(object, patch, CombineModificationResults(observer, decision), h);
  };
  return RunUntilAccepted(MakeTransactionCursor(transactions_, true), std::move(step), aggregator,
                          MakeDeliveryAction(last), false, handler);
}

std::shared_ptr<Async::Job> CompositeObjectStore::Transaction::DeleteObject(const Por::View::Unit& object,
                                                                            const ModificationResultPtr& result,
                                                                            Async::ActionHandler& handler) {
  auto aggregator = std::make_shared<LazyResultAggregator>(u"DeleteObject");
  auto last = std::make_shared<LastModificationResult>(result);
  AcceptingStep step = [&object, last](ObjectStoreTransaction& component, bool* accepted, Async::ActionHandler& h) {
    auto decision = std::make_shared<DelegatingStoreModificationResult>(accepted, WasDeleted);
    return component.DeleteObject(object, CombineModificationResults(last, decision), h);
  };
  return RunUntilAccepted(MakeTransactionCursor(transactions_, false), std::move(step), aggregator,
                          MakeDeliveryAction(last), false, handler);
}

std::shared_ptr<Async::Job> CompositeObjectStore::Transaction::ReadCount(const ReportSpecification& request,
                                                                         ObjectConsumer& consumer,
                                                                         Async::ActionHandler& handler) const {
  auto count = std::make_shared<std::shared_ptr<Por::Construction::Unit>>();
  auto counter = std::make_shared<CountObjectsConsumer>(*count, store_.GetUnitFactory());
  auto aggregator = std::make_shared<StrictResultAggregator>(u"ReadCount");
  return RunInTurn({[this, &request, counter, aggregator](Async::ActionHandler& h) {
                      return ForEachComponent(
                          transactions_,
                          [&request, counter](ObjectStoreTransaction& component, Async::ActionHandler& step) {
                            return component.ReadCount(request, *counter, step);
                          },
                          aggregator, false, h);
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
  auto aggregator = std::make_shared<StrictResultAggregator>(u"BeginIteration");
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
  std::vector<StoreCall> calls{[this, step, aggregator](Async::ActionHandler& h) {
    return ForEachComponent(transactions_, step, aggregator, true, h);
  }};
  if (skipper != nullptr) calls.push_back([skipper](Async::ActionHandler& h) { return skipper->Skip(h); });
  return RunInTurn(std::move(calls), handler);
}

std::shared_ptr<Async::Job> CompositeObjectStore::Transaction::SelectObjectByKey(const Por::View::Unit& key,
                                                                                 ObjectConsumer& consumer,
                                                                                 Async::ActionHandler& handler) const {
  auto aggregator = std::make_shared<LazyResultAggregator>(u"SelectObjectByKey");
  return ForEachComponent(
      transactions_,
      [&key, &consumer](ObjectStoreTransaction& component, Async::ActionHandler& h) {
        return component.SelectObjectByKey(key, consumer, h);
      },
      aggregator, false, handler);
}

std::shared_ptr<Async::Job> CompositeObjectStore::Transaction::CommitComponent(ObjectStoreTransaction& component,
                                                                               Async::ActionHandler& handler) {
  return component.Commit(handler);
}

std::shared_ptr<Async::Job> CompositeObjectStore::Transaction::Commit(Async::ActionHandler& handler) {
  // Every component is committed, also after a failure: what was committed stays.
  auto aggregator = std::make_shared<StrictResultAggregator>(u"Commit");
  return ForEachComponent(
      transactions_,
      [this](ObjectStoreTransaction& component, Async::ActionHandler& h) { return CommitComponent(component, h); },
      aggregator, false, handler);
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
