// The plumbing of the provider's jobs: a job that makes one asynchronous call, keeps itself alive
// from Start until the caller's handler has run (callers may drop the job), forwards Cancel to the
// call through a job control, and hands the call's result to the caller's handler unchanged.
#ifndef VELRUN_QARN_QVD_ONE_CALL_JOB_H_
#define VELRUN_QARN_QVD_ONE_CALL_JOB_H_

#include <atomic>
#include <memory>

#include "async/job_control.h"

namespace Qarn {
namespace Qvd {

class OneCallJob : public Async::BaseJob, public Async::ActionHandler, public std::enable_shared_from_this<OneCallJob> {
 public:
  explicit OneCallJob(Async::ActionHandler& handler) : handler_(handler), call_(*this) {}

  // Makes the call; the empty job when everything completed inside.
  std::shared_ptr<Async::Job> Start();
  void Cancel() override { control_.Cancel(); }
  void OnCompletion(Common::Error result) override;

 protected:
  // The call, completing `handler`.
  virtual std::shared_ptr<Async::Job> Call(Async::ActionHandler& handler) = 0;
  // Runs before the caller's handler hears of the result.
  virtual void OnCallCompleted(const Common::Error& /*result*/) {}

 private:
  class CallAction final : public Async::Action {
   public:
    explicit CallAction(OneCallJob& job) : job_(job) {}
    std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override { return job_.Call(handler); }

   private:
    OneCallJob& job_;
  };

  Async::ActionHandler& handler_;
  CallAction call_;
  Async::JobControl control_;
  std::shared_ptr<OneCallJob> self_;
  std::atomic<bool> done_{false};
};

}  // namespace Qvd
}  // namespace Qarn

#endif  // VELRUN_QARN_QVD_ONE_CALL_JOB_H_
