// Timing and cancellation combinators: delays and runs with a time-out (the time-out service), the
// either-of job (first result wins, the other branch is cancelled), an action whose job ignores
// Cancel, and detached runs that keep their data alive until they end.
#ifndef VELRUN_ASYNC_TIMEOUT_SERVICE_H_
#define VELRUN_ASYNC_TIMEOUT_SERVICE_H_

#include <list>
#include <memory>
#include <vector>

#include "async/action.h"
#include "async/service.h"
#include "common/sync.h"
#include "common/timeout.h"

namespace Async {

class TimeoutService : public Common::NonCopyable {
 public:
  // Completes `handler` with success after `ms`; with the cancellation on Cancel; with 0xF9000A
  // (no text) when the service shuts down first or has shut down.
  virtual std::shared_ptr<Job> Delay(uint32_t ms, ActionHandler& handler) = 0;
  // Completes every pending delay with 0xF9000A and returns when none is pending.
  virtual void Shutdown() = 0;
  virtual std::unique_ptr<Action> MakeDelayAction(uint32_t ms) = 0;
  // Runs `action` against a delay: the first to end decides (`timeout_result` for the delay), the
  // other is cancelled; `handler` is called once both have ended.
  virtual std::shared_ptr<Job> RunWithTimeout(Action& action, uint32_t ms, Common::Error timeout_result,
                                              ActionHandler& handler) = 0;
};

namespace Detail {

// A job whose Cancel does nothing, handed out when there is no real job.
class NullJob : public BaseJob {
 public:
  void Cancel() override {}
};

// Runs two actions together; the first to complete decides the result.
std::shared_ptr<Job> StartOrJob(Action& first, Action& second, ActionHandler& handler);

class TimeoutService : public Async::TimeoutService {
 public:
  explicit TimeoutService(ThreadEnvironmentAccessor& accessor);
  ~TimeoutService() override;

  std::shared_ptr<Job> Delay(uint32_t ms, ActionHandler& handler) override;
  void Shutdown() override;
  std::unique_ptr<Action> MakeDelayAction(uint32_t ms) override;
  std::shared_ptr<Job> RunWithTimeout(Action& action, uint32_t ms, Common::Error timeout_result,
                                      ActionHandler& handler) override;

  std::shared_ptr<Job> DelayWithResult(uint32_t ms, Common::Error result, ActionHandler& handler);

 private:
  class TimeoutJob;

  void Finish(TimeoutJob& job, const Common::Error& result);

  Common::CriticalSection lock_;
  std::list<std::shared_ptr<TimeoutJob>> pending_;
  std::unique_ptr<Common::Timeout> parked_;
  Common::Event idle_{true, true};
  bool shut_down_ = false;
  ThreadEnvironmentAccessor& accessor_;
};

}  // namespace Detail

// An action whose job ignores Cancel: the inner action runs to its end.
std::unique_ptr<Action> MakeCancelDisablingAction(std::unique_ptr<Action> action);

namespace DetachController {
// Runs `action` to its end on its own, keeping `keep` (taken over, left empty) alive until then;
// a failure other than a cancellation is traced. Returns the action's job, or a null job.
std::shared_ptr<Job> Run(Action& action, std::vector<std::shared_ptr<void>>& keep);
}  // namespace DetachController

}  // namespace Async

#endif  // VELRUN_ASYNC_TIMEOUT_SERVICE_H_
