#include "qarn/qvd/one_call_job.h"

namespace Qarn {
namespace Qvd {

std::shared_ptr<Async::Job> OneCallJob::Start() {
  std::shared_ptr<OneCallJob> self = shared_from_this();
  self_ = self;
  // No owner: the call's errors reach the caller as they are.
  control_.Start(call_, *this, nullptr);
  if (done_.load(std::memory_order_acquire)) return nullptr;
  return self;
}

void OneCallJob::OnCompletion(Common::Error result) {
  OnCallCompleted(result);
  // Kept until the caller's handler has returned.
  std::shared_ptr<OneCallJob> self = std::move(self_);
  done_.store(true, std::memory_order_release);
  handler_.OnCompletion(std::move(result));
}

}  // namespace Qvd
}  // namespace Qarn
