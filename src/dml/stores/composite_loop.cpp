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
    // A call still running its start sees the flag when it returns; one being cancelled needs no more.
    int expected = kWaiting;
    if (current_job_ == nullptr || !phase_.compare_exchange_strong(expected, kCancelling, std::memory_order_acq_rel)) {
      return;
    }
    job = current_job_;
  }
  if (ForwardCancel(job) && TakeOutcome()) Run();
}

ObjectStoreTransaction* ComponentLoop::Current() {
  const size_t count = transactions_.size();
  for (; position_ < count; ++position_) {
    ObjectStoreTransaction* entry = transactions_[GetIndex()].get();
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
    phase_.store(kCalling, std::memory_order_release);
    std::shared_ptr<Async::Job> job;
    try {
      job = CallComponent(*component, *this);
    } catch (...) {
      // A call that throws has failed, whether or not it completed first.
      outcome_ = CaughtError();
      phase_.store(kCompletedInCall, std::memory_order_release);
    }
    if (!AfterCall(std::move(job)) || !TakeOutcome()) return;
  }
}

bool ComponentLoop::AfterCall(std::shared_ptr<Async::Job> job) {
  if (phase_.load(std::memory_order_acquire) != kCompletedInCall) {
    std::unique_lock<std::mutex> lock(job_lock_);
    const bool cancel = cancelled_.load(std::memory_order_acquire);
    int expected = kCalling;
    if (phase_.compare_exchange_strong(expected, cancel ? kCancelling : kWaiting, std::memory_order_acq_rel)) {
      // From here a completion may own the loop: nothing of it is touched unless it is handed back.
      if (!cancel) {
        current_job_ = std::move(job);
        return false;
      }
      lock.unlock();
      return ForwardCancel(job);
    }
  }
  phase_.store(kRunning, std::memory_order_relaxed);
  return true;
}

bool ComponentLoop::ForwardCancel(const std::shared_ptr<Async::Job>& job) {
  if (job != nullptr) job->Cancel();
  int expected = kCancelling;
  if (phase_.compare_exchange_strong(expected, kWaiting, std::memory_order_acq_rel)) return false;
  // The completion came inside the cancel and left the loop to this thread. The finished job goes:
  // it may hold the loop (through the result it was given).
  phase_.store(kRunning, std::memory_order_relaxed);
  std::shared_ptr<Async::Job> done;
  {
    std::lock_guard<std::mutex> lock(job_lock_);
    done = std::move(current_job_);
  }
  return true;
}

void ComponentLoop::OnCompletion(Common::Error result) {
  outcome_ = std::move(result);
  int phase = phase_.load(std::memory_order_acquire);
  for (;;) {
    int next;
    switch (phase) {
      case kCalling:
        next = kCompletedInCall;  // the calling frame goes on
        break;
      case kCancelling:
        next = kCompletedInCancel;  // the cancelling frame goes on
        break;
      case kWaiting:
        next = kRunning;  // this thread goes on
        break;
      default:
        return;  // a second completion of one call is dropped
    }
    if (phase_.compare_exchange_weak(phase, next, std::memory_order_acq_rel)) {
      if (next != kRunning) return;
      break;
    }
  }
  std::shared_ptr<Async::Job> done;
  {
    // Waits until the calling thread has stored the job.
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
  if (rewound_) {
    rewound_ = false;
  } else {
    ++position_;
  }
  return true;
}

void ComponentLoop::Finish(Common::Error result) {
  std::shared_ptr<Async::Job> done;
  {
    std::lock_guard<std::mutex> lock(job_lock_);
    done = std::move(current_job_);
  }
  finished_.store(true, std::memory_order_release);
  std::shared_ptr<ComponentLoop> last = std::move(self_);
  handler_.OnCompletion(std::move(result));
}

}  // namespace Dml
