// Runs a function that starts work (it takes the handler and returns the job) behind an exclusive
// passage of a gateway: the passage is held until the work has completed.
#ifndef VELRUN_ASYNC_GATEWAY_JOB_H_
#define VELRUN_ASYNC_GATEWAY_JOB_H_

#include <memory>

#include "async/errors.h"
#include "async/gateway.h"
#include "async/job_composition.h"
#include "async/semaphore.h"

namespace Async {
namespace Detail {

EntityDescription DescribeGatewayJob();  // "ASYNC: Execution flow control job."

template <class F>
class GatewayJob : public JobComposition<GatewayJob<F>> {
 public:
  GatewayJob(Gateway& gateway, F function)
      : capture_([this, &gateway](ActionHandler& handler) { return gateway.GetExclusivePassage(pass_, handler); }),
        run_(std::move(function)) {}

  void Start(ActionHandler& handler) {
    this->Prepare(handler, &GatewayJob::OnFailure);
    this->StartAction(capture_, &GatewayJob::OnPassed);
  }

  EntityDescription Describe() override { return DescribeGatewayJob(); }

 protected:
  // After the function's work succeeded and the passage has ended.
  virtual void OnSucceeded() {}

 private:
  Common::Error OnPassed() { return this->StartAction(run_, &GatewayJob::OnDone); }
  Common::Error OnDone() {
    pass_.reset();
    OnSucceeded();
    return GetEndOfStepsError();
  }
  Common::Error OnFailure(const Common::Error& error) {
    pass_.reset();
    return error;
  }

  std::unique_ptr<Gateway::Flag> pass_;
  ActionAdaptor capture_;
  ActionAdaptor run_;
};

}  // namespace Detail

// The caller keeps the returned job alive until `handler` has been called.
template <class F>
std::shared_ptr<Job> RunBehindGateway(Gateway& gateway, F function, ActionHandler& handler) {
  auto job = std::make_shared<Detail::GatewayJob<F>>(gateway, std::move(function));
  job->Start(handler);
  return job;
}

}  // namespace Async

#endif  // VELRUN_ASYNC_GATEWAY_JOB_H_
