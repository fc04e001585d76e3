#include "dml/stores/iterable_transaction.h"

#include "dml/client/options/report_specification.h"
#include "dml/stores/iterators.h"
#include "dml/stores/run_in_turn.h"
#include "dml/stores/store_reads.h"

namespace Dml {

std::shared_ptr<Async::Job> IterableObjectStoreTransaction::ReadCount(const ReportSpecification& request,
                                                                      ObjectConsumer& consumer,
                                                                      Async::ActionHandler& handler) const {
  return ReadByIteration(request, consumer, handler);
}

std::shared_ptr<Async::Job> IterableObjectStoreTransaction::ReadObjects(const ReportSpecification& request,
                                                                        ObjectConsumer& consumer,
                                                                        Async::ActionHandler& handler) const {
  return ReadByIteration(request, consumer, handler);
}

std::shared_ptr<Async::Job> IterableObjectStoreTransaction::BeginIteration(const ReportSpecification& request,
                                                                           std::unique_ptr<ObjectIterator>& out,
                                                                           Async::ActionHandler& handler) const {
  auto collection = std::make_unique<IterableCollection>(GetUnitFactory());
  IterableCollection& consumer = *collection;
  out = std::move(collection);
  return ReadBySpecification(*this, request, consumer, handler);
}

std::shared_ptr<Async::Job> IterableObjectStoreTransaction::ReadByIteration(const ReportSpecification& request,
                                                                            ObjectConsumer& consumer,
                                                                            Async::ActionHandler& handler) const {
  struct State {
    explicit State(const ReportSpecification& r) : request(r) {}
    ReportSpecification request;
    std::unique_ptr<ObjectIterator> iterator;
  };
  auto state = std::make_shared<State>(request);
  return RunInTurn({[this, state](Async::ActionHandler& h) { return BeginIteration(state->request, state->iterator, h); },
                    [state, &consumer](Async::ActionHandler& h) {
                      return ConsumeIterator(*state->iterator, consumer, h);
                    }},
                   handler);
}

}  // namespace Dml
