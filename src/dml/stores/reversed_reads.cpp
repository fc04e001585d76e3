#include "dml/stores/reversed_reads.h"

#include <utility>
#include <vector>

#include "dml/client/options/report_specification.h"
#include "dml/stores/iterators.h"
#include "dml/stores/run_in_turn.h"

namespace Dml {
namespace {

class Collected final : public ObjectConsumer {
 public:
  void Consume(const ObjectPtr& object) override { objects.push_back(object); }
  std::vector<ObjectPtr> objects;
};

struct ReversedRead {
  explicit ReversedRead(const ReportSpecification& request) : forward(request.InForwardOrder()) {}
  ReportSpecification forward;
  Collected collected;
};

}  // namespace

std::shared_ptr<Async::Job> ReadReversed(const ReportSpecification& request, ObjectConsumer& consumer,
                                         Async::ActionHandler& handler, ForwardRead read) {
  auto state = std::make_shared<ReversedRead>(request);
  return RunInTurn({[state, read = std::move(read)](Async::ActionHandler& h) {
                      return read(state->forward, state->collected, h);
                    },
                    MakeImmediateCall([state, &consumer] {
                      std::vector<ObjectPtr>& objects = state->collected.objects;
                      for (auto object = objects.rbegin(); object != objects.rend(); ++object) consumer.Consume(*object);
                    })},
                   handler);
}

std::shared_ptr<Async::Job> BeginReversedIteration(const ReportSpecification& request,
                                                   std::unique_ptr<ObjectIterator>& out,
                                                   Por::Construction::UnitFactory& factory,
                                                   Async::ActionHandler& handler, ForwardRead read) {
  auto collection = std::make_unique<IterableCollection>(&factory);
  IterableCollection* answer = collection.get();
  out = std::move(collection);
  auto forward = std::make_shared<ReportSpecification>(request.InForwardOrder());
  return RunInTurn({[forward, answer, read = std::move(read)](Async::ActionHandler& h) {
                      return read(*forward, *answer, h);
                    },
                    MakeImmediateCall([forward, answer] { answer->Reverse(); })},
                   handler);
}

}  // namespace Dml
