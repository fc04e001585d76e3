#include "dml/db/data_operation.h"

#include <utility>

#include "dml/stores/run_in_turn.h"

namespace Dml {

DataOperationJob::DataOperationJob(std::unique_ptr<DataOperation> operation, TupleStoreV1& tuples,
                                   ObjectImageTable& images, Por::Construction::UnitFactory& factory)
    : operation_(std::move(operation)), tuples_(tuples), images_(images), factory_(factory) {}

void DataOperationJob::Start(Async::ActionHandler& handler) {
  std::shared_ptr<Async::Job> running = RunInTurn(
      {[this](Async::ActionHandler& h) { return operation_->ProcessTuples(tuples_, h); },
       MakeImmediateCall([this] {
         Common::Error error = operation_->AfterTuples();
         if (error && error.GetCode() != 0) throw error;
       }),
       [this](Async::ActionHandler& h) { return operation_->ProcessImages(images_, h); },
       MakeImmediateCall([this] {
         if (Common::Error error = operation_->Complete(factory_)) throw error;
       })},
      handler);
  // Kept only for Cancel: the steps of store files complete inside their calls.
  running_ = std::move(running);
}

void DataOperationJob::Cancel() {
  if (running_ != nullptr) running_->Cancel();
}

}  // namespace Dml
