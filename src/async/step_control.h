// Step control: drives a job written as a chain of steps. Each step starts the next action (naming
// the step that receives its result) or ends the job; synchronous completions run in one loop
// frame, and a continuation pending on a busy thread moves to a worker.
#ifndef VELRUN_ASYNC_STEP_CONTROL_H_
#define VELRUN_ASYNC_STEP_CONTROL_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "async/action.h"
#include "async/errors.h"
#include "async/job_control.h"
#include "async/tail_recursion.h"

namespace Async {

// One step of a composed job.
class StepHandler : public Common::NonCopyable {
 public:
  virtual Common::Error RunStep(Common::Error previous) = 0;
  // Whether the step wants to see a failed result.
  virtual bool AcceptsFailure() = 0;
};

class StepControl : public ActionHandler,
                    public std::enable_shared_from_this<StepControl>,
                    public TailRecursionController {
 public:
  // Before the first step. Failures of actions whose step does not accept them go to
  // `failure_step` when set, else to `final_handler`; `owner` decorates failures.
  void Prepare(ActionHandler& final_handler, StepHandler* failure_step, Job* owner);
  // Starts `action`; its result goes to `step`.
  void RunStep(Action& action, StepHandler& step);
  // Runs `step` (through the processing loop) with `previous` as its input: at once, or after the
  // running step has returned when called from inside one; the running step's result is then
  // ignored, as when it starts an action.
  void RunStepNow(StepHandler& step, Common::Error previous = Common::Error());
  // Ends the job with success.
  void Succeed();
  void OnCompletion(Common::Error result) override;
  void Cancel() { control_.Cancel(); }

 protected:
  std::shared_ptr<void> GetKeepAlive() override { return shared_from_this(); }
  void Process() override;

 private:
  void Complete(const Common::Error& result);

  JobControl control_;
  ActionHandler* final_handler_ = nullptr;
  StepHandler* failure_step_ = nullptr;
  Common::Error result_;
  // Moves whenever a step starts an action, the job succeeds or completes; a thread that ran a
  // step tells from it whether the job has gone on without it.
  std::shared_ptr<std::atomic<uint32_t>> counter_ = std::make_shared<std::atomic<uint32_t>>(0);
  StepHandler* pending_ = nullptr;
  Job* owner_ = nullptr;
};

namespace Detail {

// A step that calls a member function of its target:
//   A: Common::Error (T::*)(const Common::Error& previous)  sees failures too
//   B: Common::Error (T::*)()                               after success only
//   C: void (T::*)()                                         after success only; the result is success
template <class T>
class ObjectMethodHandler : public StepHandler {
 public:
  using StepA = Common::Error (T::*)(const Common::Error&);
  using StepB = Common::Error (T::*)();
  using StepC = void (T::*)();

  explicit ObjectMethodHandler(T* target) : target_(target) {}

  void SetTarget(T* target) { target_ = target; }

  void Set(StepA step) { kind_ = kA, a_ = step; }
  void Set(StepB step) { kind_ = kB, b_ = step; }
  void Set(StepC step) { kind_ = kC, c_ = step; }

  template <class F>
  void StartAction(StepControl& control, Action& action, F step) {
    Set(step);
    control.RunStep(action, *this);
  }

  Common::Error RunStep(Common::Error previous) override {
    if (target_ == nullptr) return previous;
    T* target = target_;
    switch (kind_) {  // the step may set this slot again while it runs
      case kA: {
        StepA a = a_;
        return (target->*a)(previous);
      }
      case kB: {
        StepB b = b_;
        return (target->*b)();
      }
      case kC: {
        StepC c = c_;
        (target->*c)();
        return Common::Error();
      }
      default:
        return GetNoResultError();
    }
  }

  bool AcceptsFailure() override { return kind_ == kA; }

 private:
  enum Kind { kNone, kA, kB, kC };
  T* target_;
  Kind kind_ = kNone;
  StepA a_ = nullptr;
  StepB b_ = nullptr;
  StepC c_ = nullptr;
};

}  // namespace Detail

}  // namespace Async

#endif  // VELRUN_ASYNC_STEP_CONTROL_H_
