#include "dml/stores/composite_loop.h"

#include "async/errors.h"
#include "dml/dml_error.h"

namespace Dml {

namespace {
constexpr Common::LineTag kCancelledTag = 0x2B7D40E95C1A6F83ULL;
}  // namespace

ComponentLoop::ComponentLoop(const TransactionList& transactions, bool reverse, Async::ActionHandler& handler)
    : transactions_(transactions), reverse_(reverse), handler_(handler) {}

std::shared_ptr<Async::Job> ComponentLoop::Start(const std::shared_ptr<ComponentLoop>& loop) {
  loop->self_ = loop;
  loop->Run();
  if (loop->finished_.load(std::memory_order_acquire)) return nullptr;
  return loop;
}

void ComponentLoop::Cancel() {
  std::shared_ptr<Async::Job> job;
  {
    std::lock_guard<std::mutex> lock(job_lock_);
    cancelled_.store(true, std::memory_order_release);
    job = current_job_;
  }
  if (job != nullptr) job->Cancel();
}

ObjectStoreTransaction* ComponentLoop::Current() {
  const size_t count = transactions_.size();
  for (; position_ < count; ++position_) {
    ObjectStoreTransaction* entry = transactions_[reverse_ ? count - 1 - position_ : position_].get();
    if (entry != nullptr) return entry;
  }
  return nullptr;
}

void ComponentLoop::Run() {
  for (;;) {
    ObjectStoreTransaction* component = Current();
    if (component == nullptr) {
      Finish(asked_ ? End() : Common::Error());
      return;
    }
    if (cancelled_.load(std::memory_order_acquire)) {
      Finish(Async::MakeCancelledError(kCancelledTag));
      return;
    }
    asked_ = true;
    phase_.store(kCalling, std::memory_order_relaxed);  // nobody else touches the phase between calls
    std::shared_ptr<Async::Job> job;
    try {
      job = CallComponent(*component, *this);
    } catch (...) {
      // A call that throws has failed, whether or not it completed first.
      outcome_ = CaughtError();
      phase_.store(kCompletedInCall, std::memory_order_relaxed);
    }
    if (phase_.load(std::memory_order_acquire) != kCompletedInCall) {
      std::unique_lock<std::mutex> lock(job_lock_);
      int expected = kCalling;
      if (phase_.compare_exchange_strong(expected, kWaiting, std::memory_order_acq_rel)) {
        // From here the completion owns the loop: nothing of it is touched below.
        current_job_ = job;
        const bool cancel = cancelled_.load(std::memory_order_acquire);
        lock.unlock();
        if (cancel && job != nullptr) job->Cancel();
        return;
      }
    }
    if (!TakeOutcome()) return;
  }
}

void ComponentLoop::OnCompletion(Common::Error result) {
  outcome_ = std::move(result);
  int expected = kCalling;
  if (phase_.compare_exchange_strong(expected, kCompletedInCall, std::memory_order_acq_rel)) return;
  // The call has returned: go on here. The lock waits until the calling thread has stored the job.
  std::shared_ptr<Async::Job> done;
  {
    std::lock_guard<std::mutex> lock(job_lock_);
    done = std::move(current_job_);
  }
  if (TakeOutcome()) Run();
}

bool ComponentLoop::TakeOutcome() {
  Common::Error result;
  bool go_on;
  try {
    go_on = Judge(std::move(outcome_), &result);
  } catch (...) {
    go_on = false;
    result = CaughtError();
  }
  outcome_ = Common::Error();
  if (!go_on) {
    Finish(std::move(result));
    return false;
  }
  ++position_;
  return true;
}

void ComponentLoop::Finish(Common::Error result) {
  finished_.store(true, std::memory_order_release);
  std::shared_ptr<ComponentLoop> last = std::move(self_);
  handler_.OnCompletion(std::move(result));
}

}  // namespace Dml
