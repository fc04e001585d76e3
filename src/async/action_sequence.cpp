#include "async/action_sequence.h"

#include "async/errors.h"
#include "async/job_control.h"
#include "async/tail_recursion.h"

namespace Async {
namespace {

class ActionSequenceJob : public BaseJob,
                          public ActionHandler,
                          public TailRecursionController,
                          public std::enable_shared_from_this<ActionSequenceJob> {
 public:
  ActionSequenceJob(ActionHandler& handler, std::shared_ptr<ActionSequence::StepList> steps, bool cyclic,
                    std::shared_ptr<void> keep)
      : keep_(std::move(keep)), handler_(handler), steps_(std::move(steps)), cyclic_(cyclic) {}

  // The job keeps itself alive while it runs, also when the caller drops its handle.
  void Start() {
    self_ = shared_from_this();
    Continue();
  }

  void Cancel() override { control_.Cancel(); }

  void OnCompletion(Common::Error result) override {
    if (result.IsEmpty()) {
      ++position_;
      if (position_ < steps_->size()) {
        Continue();
        return;
      }
      if (cyclic_) {
        position_ = 0;
        Continue();
        return;
      }
    } else if (result.HasCode(kErrorEndOfSequence) || (cyclic_ && result.HasCode(kErrorEndOfCycle))) {
      result = Common::Error();
    }
    std::shared_ptr<ActionSequenceJob> last = std::move(self_);
    std::shared_ptr<void> keep = std::move(keep_);
    handler_.OnCompletion(std::move(result));
  }

 protected:
  std::shared_ptr<void> GetKeepAlive() override { return shared_from_this(); }

  void Process() override {
    std::shared_ptr<Action> step = (*steps_)[position_];
    control_.Start(*step, *this, this);
  }

 private:
  std::shared_ptr<void> keep_;
  ActionHandler& handler_;
  const std::shared_ptr<ActionSequence::StepList> steps_;
  const bool cyclic_;
  // An index, not an iterator: appending to a deque invalidates its iterators.
  size_t position_ = 0;
  JobControl control_;
  std::shared_ptr<ActionSequenceJob> self_;
};

}  // namespace

std::shared_ptr<Job> ActionSequence::Execute(ActionHandler& handler) { return Run(handler, false, nullptr); }

std::shared_ptr<Job> ActionSequence::ExecuteCyclic(ActionHandler& handler) { return Run(handler, true, nullptr); }

std::shared_ptr<Job> ActionSequence::Run(ActionHandler& handler, bool cyclic, std::shared_ptr<void> keep) {
  if (!steps_ || steps_->empty()) return CompleteWithSuccess(handler);
  auto job = std::make_shared<ActionSequenceJob>(handler, steps_, cyclic, std::move(keep));
  job->Start();
  return job;
}

void ActionSequence::Append(std::shared_ptr<Action> action) {
  if (!action) return;
  if (!steps_) steps_ = std::make_shared<StepList>();
  steps_->push_back(std::move(action));
}

}  // namespace Async
