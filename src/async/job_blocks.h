// Small reusable handlers, jobs and actions built on the job core: the delegating handler, the
// one-step job, the cyclic runner, an action run with a custom handler in front of the caller's,
// and the synchronous action adapters that run a plain function inside Execute.
#ifndef VELRUN_ASYNC_JOB_BLOCKS_H_
#define VELRUN_ASYNC_JOB_BLOCKS_H_

#include <functional>
#include <memory>

#include "async/action.h"
#include "async/job_control.h"

namespace Async {

// Post-processes a result and forwards it to its target (none: nothing is forwarded).
class DelegatingActionHandler : public ActionHandler {
 public:
  explicit DelegatingActionHandler(ActionHandler* target = nullptr) : target_(target) {}
  void SetTarget(ActionHandler* target) { target_ = target; }
  ActionHandler* GetTarget() const { return target_; }

  // A Common::Error thrown by ProcessResult is forwarded with the incoming result as its cause;
  // bad_alloc becomes the out-of-memory error (0xFFF2) with that cause; other exceptions pass.
  void OnCompletion(Common::Error result) override;

 protected:
  virtual Common::Error ProcessResult(const Common::Error& result) { return result; }

 private:
  ActionHandler* target_;
};

// Runs one action and turns its result into the job's: success gives Finish(), a failure is
// reported unchanged, unless ProcessResult is replaced. The caller keeps the job alive until its
// handler has been called.
class OneStepJob : public BaseJob, public ActionHandler {
 public:
  void Start(Action& action, ActionHandler& handler);
  void Cancel() override { control_.Cancel(); }
  void OnCompletion(Common::Error result) override;

 protected:
  virtual Common::Error Finish() { return Common::Error(); }
  virtual Common::Error ProcessResult(const Common::Error& result);

 private:
  ActionHandler* handler_ = nullptr;
  JobControl control_;
};

namespace Detail {

// Calls a function when the result is success, then forwards the result unchanged. A
// Common::Error thrown by the function is forwarded in its place, with the result as its cause.
class CustomActionSuccessHandler : public DelegatingActionHandler {
 public:
  CustomActionSuccessHandler(std::function<void()> on_success, ActionHandler* target = nullptr)
      : DelegatingActionHandler(target), on_success_(std::move(on_success)) {}

 protected:
  Common::Error ProcessResult(const Common::Error& result) override {
    if (!result && on_success_) on_success_();
    return result;
  }

 private:
  std::function<void()> on_success_;
};

// The failure twin: calls a function with a failed result (a cancellation included), then
// forwards the result unchanged. What the function throws is forwarded as for the success twin.
class CustomActionFailureHandler : public DelegatingActionHandler {
 public:
  CustomActionFailureHandler(std::function<void(const Common::Error&)> on_failure, ActionHandler* target = nullptr)
      : DelegatingActionHandler(target), on_failure_(std::move(on_failure)) {}

 protected:
  Common::Error ProcessResult(const Common::Error& result) override {
    if (result && on_failure_) on_failure_(result);
    return result;
  }

 private:
  std::function<void(const Common::Error&)> on_failure_;
};

// Forwards the value of a function of the result in place of the result.
class ResultProcessingHandler : public DelegatingActionHandler {
 public:
  ResultProcessingHandler(std::function<Common::Error(const Common::Error&)> process, ActionHandler* target = nullptr)
      : DelegatingActionHandler(target), process_(std::move(process)) {}

 protected:
  Common::Error ProcessResult(const Common::Error& result) override { return process_(result); }

 private:
  std::function<Common::Error(const Common::Error&)> process_;
};

}  // namespace Detail

// Runs `action` again after every success, until the first failure (a cancel included), which
// goes to `handler`. Synchronous successes loop instead of recursing.
std::shared_ptr<Job> RunCyclic(std::shared_ptr<Action> action, ActionHandler& handler);
std::unique_ptr<Action> MakeCyclicAction(std::unique_ptr<Action> action);

// An action that runs `action` with `custom` between it and the caller's handler (the same custom
// handler for every run: its target is set to each caller's handler); the custom handler lives as
// long as the returned job.
std::unique_ptr<Action> MakeActionWithCustomHandler(std::unique_ptr<Action> action,
                                                    std::shared_ptr<DelegatingActionHandler> custom);

// Gives a failure of a synchronous action its context.
class ErrorContextApplier : public Common::NonCopyable {
 public:
  virtual Common::Error ApplyContext(const Common::Error& error) = 0;
};

// Runs its work inside Execute and completes the handler there; an exception becomes 0xF9000B.
class SynchronousAction : public Action, public ErrorContextApplier {
 public:
  std::shared_ptr<Job> Execute(ActionHandler& handler) override;
  Common::Error ApplyContext(const Common::Error& error) override { return error; }

 protected:
  virtual Common::Error DoWork() = 0;

 private:
  Common::Error RunWithContext();
};

// Over a function that returns nothing: success unless it throws.
std::unique_ptr<Action> MakeSilentSynchronousAction(std::function<void()> work);
// Over a function that returns the result.
std::unique_ptr<Action> MakeVerboseSynchronousAction(std::function<Common::Error()> work);

}  // namespace Async

#endif  // VELRUN_ASYNC_JOB_BLOCKS_H_
