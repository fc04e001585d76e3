// Two ways for other parties to wait until some work has completed without being its handler: a
// one-step job that one other party can wait on, and a handler placed in front of a work's real
// handler that any number of jobs can wait on, optionally receiving the delivered result.
#ifndef VELRUN_ASYNC_WAIT_COMPLETION_H_
#define VELRUN_ASYNC_WAIT_COMPLETION_H_

#include <atomic>
#include <memory>

#include "async/job_blocks.h"
#include "common/sync.h"

namespace Async {

class WaitCompletionJob : public OneStepJob {
 public:
  // At once with success (no job) when the job has finished; otherwise a job that completes with
  // success when it finishes (also when it fails), or with the cancellation on its Cancel. One
  // waiter at a time: a second Wait completes the replaced waiter with the cancellation.
  std::shared_ptr<Job> Wait(ActionHandler& handler);

 protected:
  // Releases the waiter; the result goes on unchanged (Finish is not called).
  Common::Error ProcessResult(const Common::Error& result) override;

 private:
  class CompletionJob;

  Common::CriticalSection lock_;
  bool finished_ = false;
  // Shared with the completion jobs handed out, which may be cancelled after this job has gone.
  std::shared_ptr<std::atomic<ActionHandler*>> waiter_ = std::make_shared<std::atomic<ActionHandler*>>(nullptr);
};

class WaitCompletionHandler : public DelegatingActionHandler {
 public:
  explicit WaitCompletionHandler(ActionHandler* target = nullptr);

  // Starts a new cycle of use: waits made from now on wait for the next completion.
  void Reset();
  // With it, waiters receive the very result forwarded to the target; without, success.
  void SetPropagateResult(bool propagate);

  // Forwards to the target first, then releases every waiter.
  void OnCompletion(Common::Error result) override;

  // At once with success (no job) after the completion; else a job completing with it.
  std::shared_ptr<Job> Wait(ActionHandler& handler);
  std::unique_ptr<Action> MakeWaitAction();
  // The same, whose job ignores Cancel.
  std::unique_ptr<Action> MakeUncancellableWaitAction();

  class Logic;

 private:
  std::shared_ptr<Logic> logic_;
  std::weak_ptr<Logic> weak_logic_;
  Common::CriticalSection lock_;
  bool propagate_ = false;
};

}  // namespace Async

#endif  // VELRUN_ASYNC_WAIT_COMPLETION_H_
