// The job state machine: runs one action for one handler and guarantees the handler exactly one
// result, whatever the order in which the completion, the return of Execute, an exception and a
// cancellation arrive, and from whichever threads. Lock-free and reusable: after a delivery it is
// Idle again (or CancelPending) and can start the next action.
#ifndef VELRUN_ASYNC_JOB_CONTROL_H_
#define VELRUN_ASYNC_JOB_CONTROL_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "async/action.h"
#include "common/error.h"
#include "common/sync.h"

namespace Async {

class JobControl : public ActionHandler {
 public:
  enum State : int32_t {
    kIdle = 0,                                      // nothing running; also while Execute runs
    kRunning = 1,                                   // Execute returned, no completion yet
    kCompletedDuringStart = 2,                      // completed before Execute returned
    kCancelPending = 3,                             // the next start is refused
    kCancelForwarded = 4,                           // cancel forwarded, waiting for the completion
    kCompletedDuringStartCancelPending = 5,
    kForwardingCancelAfterStart = 6,                // the starting thread is in job.Cancel()
    kCompletedWhileForwardingCancelAfterStart = 7,
    kForwardingCancel = 8,                          // a cancelling thread is in job.Cancel()
    kCompletedWhileForwardingCancel = 9,
    kDelivering = 10,                               // a thread owns the result, the handler is next
    kStateCount = 11,
  };

  JobControl();
  ~JobControl() override;

  // Runs `action` for `handler`; failures are decorated with `owner`'s description. The caller
  // keeps this control alive until the handler has been called.
  void Start(Action& action, ActionHandler& handler, DescriptiveEntity* owner);
  void OnCompletion(Common::Error result) override;
  // May be called from any thread at any time, also before Start and between two starts.
  void Cancel();

  int32_t GetState() const { return state_.load(std::memory_order_acquire); }
  uint32_t GetSerial() const { return serial_; }

  // Whether the table allows the move from `from` to `to`.
  static bool IsMoveAllowed(int32_t from, int32_t to);

  // For tests: called after every state change of every job control.
  using MoveObserver = void (*)(JobControl* control, int32_t from, int32_t to);
  static void SetMoveObserver(MoveObserver observer);

 private:
  bool Move(int32_t from, int32_t to);
  void Force(int32_t from, int32_t to);
  void AfterPerform(const std::shared_ptr<Job>& job);
  void AfterPerformFailure(const Common::Error& error);
  void Deliver(const Common::Error& result);

  void StoreResult(const Common::Error& result);
  Common::Error TakeResult();

  std::atomic<int32_t> state_;
  const uint32_t serial_;
  std::atomic<ActionHandler*> handler_;
  std::atomic<DescriptiveEntity*> owner_;
  // Null while no result is stored (the no-result error); owned otherwise.
  std::atomic<Common::Error*> result_;
  std::shared_ptr<Job> job_;
};

// A handler that a thread waits on.
class WaitingHandler : public ActionHandler {
 public:
  explicit WaitingHandler(bool auto_reset) : event_(!auto_reset, false) {}
  void OnCompletion(Common::Error result) override;
  // Announces the wait to the thread's synchronization callbacks (with `value`), then waits for
  // the completion without time-out and returns its result.
  Common::Error Wait(uint32_t value);

 private:
  Common::Event event_;
  Common::Error result_;
};

// Runs `action` and blocks until its result.
Common::Error ExecuteSync(Action& action);
Common::Error ExecuteSync(const std::shared_ptr<Action>& action);

}  // namespace Async

#endif  // VELRUN_ASYNC_JOB_CONTROL_H_
