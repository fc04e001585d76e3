#include "async/step_control.h"

#include "async/errors.h"
#include "async/operation_description.h"
#include "common/message_catalogue.h"

namespace Async {
namespace {

constexpr Common::LineTag kStepTags[3] = {0x2E3870E85977C843ULL, 0x2E3870E85977C848ULL, 0x2E3870E85977C84DULL};

// Describes an exception thrown by a step.
OperationDescription& SafeStepCompletionDetails() {
  static OperationWordDescription description(Common::MessageCatalogue::Wide(Common::Msg::AsyncWordStep), kStepTags,
                                              false);
  return description;
}

}  // namespace

void StepControl::Prepare(ActionHandler& final_handler, StepHandler* failure_step, Job* owner) {
  final_handler_ = &final_handler;
  failure_step_ = failure_step;
  owner_ = owner;
}

void StepControl::RunStep(Action& action, StepHandler& step) {
  counter_->fetch_add(1, std::memory_order_acq_rel);
  pending_ = &step;
  control_.Start(action, *this, owner_);
}

void StepControl::RunStepNow(StepHandler& step, Common::Error previous) {
  // The job goes on: a step that called this from inside the processing loop must not end it too.
  counter_->fetch_add(1, std::memory_order_acq_rel);
  pending_ = &step;
  result_ = std::move(previous);
  Continue();
}

void StepControl::Succeed() {
  counter_->fetch_add(1, std::memory_order_acq_rel);
  final_handler_->OnCompletion(Common::Error());
}

void StepControl::OnCompletion(Common::Error result) {
  result_ = result;
  if (pending_ == nullptr || (result && !pending_->AcceptsFailure())) {
    Complete(result);
    return;
  }
  Continue();
}

void StepControl::Complete(const Common::Error& result) {
  counter_->fetch_add(1, std::memory_order_acq_rel);
  if (result && failure_step_ != nullptr) {
    result_ = result;
    pending_ = failure_step_;
    Process();
    return;
  }
  final_handler_->OnCompletion(result);
}

void StepControl::Process() {
  std::shared_ptr<std::atomic<uint32_t>> counter = counter_;
  const uint32_t mark = counter->fetch_add(1, std::memory_order_acq_rel) + 1;
  StepHandler* step = pending_;
  pending_ = nullptr;
  Common::Error previous = std::move(result_);
  result_ = Common::Error();

  Common::Error returned = previous;
  if (step != nullptr) {
    returned = InvokeDescribed([step, &previous] { return step->RunStep(previous); }, SafeStepCompletionDetails());
  }
  // When the counter moved on, the step started an action (or ended the job) and another thread
  // may already own this job: touch nothing of it.
  if (counter->load(std::memory_order_acquire) != mark) return;
  final_handler_->OnCompletion(returned.GetCode() == kErrorEndOfSteps ? Common::Error() : returned);
}

}  // namespace Async
