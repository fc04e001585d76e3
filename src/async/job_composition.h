// A job written as a chain of member functions of T, its steps. A step either starts the next
// action with StartAction (naming the step that receives its result) or ends the job: by Succeed,
// by returning an error without starting anything (end of steps, 0xF90003, means success), or by a
// failure that no step accepts.
//
//   class CopyJob : public Async::JobComposition<CopyJob> {
//     void Start(ActionHandler& handler) { Prepare(handler); StartAction(read_, &CopyJob::OnRead); }
//     Common::Error OnRead() { StartAction(write_, &CopyJob::OnWritten); return {}; }
//     void OnWritten() {}  // success ends the job
//   };
//
// The caller keeps the job (its shared handle) alive until the handler has been called.
#ifndef VELRUN_ASYNC_JOB_COMPOSITION_H_
#define VELRUN_ASYNC_JOB_COMPOSITION_H_

#include <memory>

#include "async/step_control.h"

namespace Async {

template <class T>
class JobComposition : public BaseJob {
 public:
  void Cancel() override { control_->Cancel(); }

 protected:
  JobComposition() : control_(std::make_shared<StepControl>()), next_(nullptr), failure_(nullptr) {}

  // Before the first step: the caller's handler.
  void Prepare(ActionHandler& handler) {
    Bind();
    control_->Prepare(handler, nullptr, this);
  }
  // The same, with a step that receives every failure that the running step does not accept.
  template <class F>
  void Prepare(ActionHandler& handler, F failure_step) {
    Bind();
    failure_.Set(failure_step);
    control_->Prepare(handler, &failure_, this);
  }

  // Starts `action`; its result goes to `step`. Returns success, so that a step may end with
  // `return StartAction(...)` (the value is ignored once an action has started).
  template <class F>
  Common::Error StartAction(Action& action, F step) {
    Bind();
    next_.StartAction(*control_, action, step);
    return Common::Error();
  }

  // From inside a step: continues with `step` (a success as its input) without starting an action.
  // Returns success, which is ignored, as for StartAction.
  template <class F>
  Common::Error ContinueWith(F step) {
    Bind();
    next_.Set(step);
    control_->RunStepNow(next_);
    return Common::Error();
  }

  // Prepares for `handler` and runs `step` at once with a success as its input.
  template <class F>
  void StartWithStep(ActionHandler& handler, F step) {
    Prepare(handler);
    next_.Set(step);
    control_->RunStepNow(next_);
  }

  void Succeed() { control_->Succeed(); }

  StepControl& GetStepControl() { return *control_; }

 private:
  // The steps' target is this object as a T, known only once T is fully built.
  void Bind() {
    next_.SetTarget(static_cast<T*>(this));
    failure_.SetTarget(static_cast<T*>(this));
  }

  std::shared_ptr<StepControl> control_;
  Detail::ObjectMethodHandler<T> next_;
  Detail::ObjectMethodHandler<T> failure_;
};

}  // namespace Async

#endif  // VELRUN_ASYNC_JOB_COMPOSITION_H_
