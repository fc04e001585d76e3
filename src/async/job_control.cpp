#include "async/job_control.h"

#include <thread>

#include "async/errors.h"
#include "async/operation_description.h"
#include "async/start_cancellation.h"
#include "async/sync_callback.h"
#include "common/message_catalogue.h"
#include "common/trace.h"

namespace Async {
namespace {

constexpr Common::LineTag kCancelledAtStartTag = 0x01CE6880AFC17CEBULL;
constexpr Common::LineTag kPerformTags[3] = {0x01CE6880AFC17C82ULL, 0x01CE6880AFC17C87ULL, 0x01CE6880AFC17C8CULL};
constexpr Common::LineTag kFinalizeTags[3] = {0x01CE6880AFC17C95ULL, 0x01CE6880AFC17C9AULL, 0x01CE6880AFC17C9FULL};

const Common::ErrorFieldsKind kDecoratedErrors{{"TraceLevel", Common::ErrorFieldType::kNumber}};

// Bit (from + to * 11) is set when the move from `from` to `to` is allowed.
struct TransitionTable {
  uint64_t bits[2] = {0, 0};

  constexpr void Allow(int from, int to) {
    const int bit = from + to * JobControl::kStateCount;
    bits[bit / 64] |= uint64_t{1} << (bit % 64);
  }
  constexpr bool Allows(int from, int to) const {
    const int bit = from + to * JobControl::kStateCount;
    return (bits[bit / 64] >> (bit % 64)) & 1;
  }
};

constexpr TransitionTable MakeTable() {
  TransitionTable t;
  const int moves[][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 10}, {1, 8},  {1, 10}, {2, 5}, {2, 10}, {3, 4},
                          {3, 5}, {3, 6}, {3, 10}, {4, 3}, {4, 10}, {5, 3},  {5, 10}, {6, 4}, {6, 7},
                          {7, 3}, {7, 10}, {8, 4}, {8, 9}, {9, 3},  {9, 10}, {10, 0}, {10, 3}};
  for (const auto& m : moves) t.Allow(m[0], m[1]);
  return t;
}

constexpr TransitionTable kTable = MakeTable();

std::atomic<uint32_t> g_control_counter{0};
std::atomic<JobControl::MoveObserver> g_move_observer{nullptr};

// Sentinel for a stored success: not owned.
Common::Error g_stored_success;

void FreeStored(Common::Error* stored) {
  if (stored != nullptr && stored != &g_stored_success) delete stored;
}

// The state after a cancelled run: delivered and Idle when the work honoured the cancellation,
// else the cancellation stays pending for the next start.
int32_t AfterCancelledRun(const Common::Error& result) {
  return IsCancelled(result) ? JobControl::kDelivering : JobControl::kCancelPending;
}

OperationDescription& PerformDescription() {
  static OperationWordDescription description(Common::MessageCatalogue::Wide(Common::Msg::AsyncWordPerform),
                                              kPerformTags, true);
  return description;
}

OperationDescription& FinishDescription() {
  static OperationWordDescription description(Common::MessageCatalogue::Wide(Common::Msg::AsyncWordFinalizeRun),
                                              kFinalizeTags, true);
  return description;
}

}  // namespace

bool JobControl::IsMoveAllowed(int32_t from, int32_t to) {
  return from >= 0 && from < kStateCount && to >= 0 && to < kStateCount && kTable.Allows(from, to);
}

void JobControl::SetMoveObserver(MoveObserver observer) { g_move_observer.store(observer, std::memory_order_release); }

JobControl::JobControl()
    : state_(kIdle),
      serial_(g_control_counter.fetch_add(1, std::memory_order_relaxed) + 1),
      handler_(nullptr),
      owner_(nullptr),
      result_(nullptr) {}

JobControl::~JobControl() { FreeStored(result_.load(std::memory_order_acquire)); }

bool JobControl::Move(int32_t from, int32_t to) {
  if (!kTable.Allows(from, to)) return false;
  if (!state_.compare_exchange_strong(from, to, std::memory_order_acq_rel, std::memory_order_acquire)) return false;
  if (MoveObserver observer = g_move_observer.load(std::memory_order_acquire)) observer(this, from, to);
  return true;
}

// Only the thread that owns the state in `from` forces; the others leave that state alone.
void JobControl::Force(int32_t from, int32_t to) {
  state_.store(to, std::memory_order_release);
  if (MoveObserver observer = g_move_observer.load(std::memory_order_acquire)) observer(this, from, to);
}

void JobControl::StoreResult(const Common::Error& result) {
  Common::Error* stored = result.IsEmpty() ? &g_stored_success : new Common::Error(result);
  FreeStored(result_.exchange(stored, std::memory_order_acq_rel));
}

Common::Error JobControl::TakeResult() {
  Common::Error* stored = result_.exchange(nullptr, std::memory_order_acq_rel);
  if (stored == nullptr) return GetNoResultError();
  if (stored == &g_stored_success) return Common::Error();
  Common::Error result = std::move(*stored);
  delete stored;
  return result;
}

void JobControl::Start(Action& action, ActionHandler& handler, DescriptiveEntity* owner) {
  handler_.store(&handler, std::memory_order_release);
  owner_.store(owner, std::memory_order_release);

  if (state_.load(std::memory_order_acquire) == kCancelPending) {
    Force(kCancelPending, kDelivering);
    Deliver(MakeCancelledError(kCancelledAtStartTag));
    return;
  }

  // The local reference keeps the job alive through a delivery made during the rest of Start.
  std::shared_ptr<Job> job;
  bool threw = false;
  Common::Error failure;
  try {
    Detail::StartScope scope(state_, kCancelPending);
    job = action.Execute(*this);
  } catch (...) {
    threw = true;
    failure = DescribeCurrentException(PerformDescription());
  }
  if (threw) {
    AfterPerformFailure(failure);
    return;
  }
  job_ = job;
  AfterPerform(job);
}

void JobControl::AfterPerform(const std::shared_ptr<Job>& job) {
  for (;;) {
    const int32_t state = state_.load(std::memory_order_acquire);
    switch (state) {
      case kIdle:
        if (Move(kIdle, kRunning)) return;
        break;
      case kCompletedDuringStart:
        if (Move(kCompletedDuringStart, kDelivering)) {
          Deliver(TakeResult());
          return;
        }
        break;
      case kCancelPending:
        if (job) {
          if (Move(kCancelPending, kForwardingCancelAfterStart)) job->Cancel();
        } else if (Move(kCancelPending, kCancelForwarded)) {
          return;
        }
        break;
      case kCancelForwarded:
      case kForwardingCancel:
      case kCompletedWhileForwardingCancel:
        return;
      case kCompletedDuringStartCancelPending:
        // The completion is delivered; the cancellation stays pending for the next start.
        Force(kCompletedDuringStartCancelPending, kCancelPending);
        Deliver(TakeResult());
        return;
      case kForwardingCancelAfterStart:
        if (Move(kForwardingCancelAfterStart, kCancelForwarded)) return;
        break;
      case kCompletedWhileForwardingCancelAfterStart: {
        Common::Error result = TakeResult();
        Force(kCompletedWhileForwardingCancelAfterStart, AfterCancelledRun(result));
        Deliver(result);
        return;
      }
      default:
        std::this_thread::yield();
        break;
    }
  }
}

void JobControl::AfterPerformFailure(const Common::Error& error) {
  Common::TraceError(Common::kTraceError, error);
  StoreResult(error);
  for (;;) {
    const int32_t state = state_.load(std::memory_order_acquire);
    switch (state) {
      case kIdle:
      case kCompletedDuringStart:
      case kCancelPending:
        if (Move(state, kDelivering)) {
          Deliver(error);
          return;
        }
        break;
      case kCompletedDuringStartCancelPending:
      case kCompletedWhileForwardingCancelAfterStart:
        Force(state, kDelivering);
        Deliver(error);
        return;
      default:
        return;
    }
  }
}

void JobControl::OnCompletion(Common::Error result) {
  Common::Error decorated = result;
  DescriptiveEntity* owner = owner_.load(std::memory_order_acquire);
  if (result && owner != nullptr) {
    try {
      EntityDescription description = owner->Describe();
      decorated = Common::Error::CreateWithFields(description.message_id, kErrorJobFailed, description.text,
                                                  kDecoratedErrors, {1});
      decorated.SetCause(result);
    } catch (...) {
      decorated = result;
    }
  }

  for (;;) {
    const int32_t state = state_.load(std::memory_order_acquire);
    switch (state) {
      case kIdle:  // Execute is still running: the starting thread delivers
        StoreResult(decorated);
        if (Move(kIdle, kCompletedDuringStart)) return;
        break;
      case kRunning:
        if (Move(kRunning, kDelivering)) {
          Deliver(result);  // as it came, undecorated
          return;
        }
        break;
      case kCancelPending:
        StoreResult(decorated);
        if (Move(kCancelPending, kCompletedDuringStartCancelPending)) return;
        break;
      case kCancelForwarded:
        if (Move(kCancelForwarded, AfterCancelledRun(decorated))) {
          Deliver(decorated);
          return;
        }
        break;
      case kForwardingCancelAfterStart:
        StoreResult(decorated);
        if (Move(kForwardingCancelAfterStart, kCompletedWhileForwardingCancelAfterStart)) return;
        break;
      case kForwardingCancel:  // the cancelling thread delivers
        StoreResult(decorated);
        if (Move(kForwardingCancel, kCompletedWhileForwardingCancel)) return;
        break;
      case kCompletedDuringStart:
      case kCompletedDuringStartCancelPending:
      case kCompletedWhileForwardingCancelAfterStart:
      case kCompletedWhileForwardingCancel:
        return;  // a second completion is dropped
      default:  // Delivering
        std::this_thread::yield();
        break;
    }
  }
}

void JobControl::Cancel() {
  // Only the thread that moved Running -> ForwardingCancel finishes the forwarding; another
  // cancelling thread meanwhile finds the job already being cancelled.
  bool forwarding = false;
  for (;;) {
    const int32_t state = state_.load(std::memory_order_acquire);
    switch (state) {
      case kIdle:
        if (Move(kIdle, kCancelPending)) return;
        break;
      case kRunning:
        if (Move(kRunning, kForwardingCancel)) {
          forwarding = true;
          std::shared_ptr<Job> job = job_;
          if (job) job->Cancel();
        }
        break;
      case kForwardingCancel:
        if (!forwarding || Move(kForwardingCancel, kCancelForwarded)) return;
        break;
      case kCompletedWhileForwardingCancel: {
        if (!forwarding) return;
        Common::Error result = TakeResult();
        Force(kCompletedWhileForwardingCancel, AfterCancelledRun(result));
        Deliver(result);
        return;
      }
      case kCompletedDuringStart:
        if (Move(kCompletedDuringStart, kCompletedDuringStartCancelPending)) return;
        break;
      case kDelivering:
        if (Move(kDelivering, kCancelPending)) return;
        break;
      default:
        return;  // already cancelled or being cancelled
    }
  }
}

// Nothing of this control is touched after the handler has been called: the handler may destroy it.
void JobControl::Deliver(const Common::Error& result) {
  ActionHandler* handler = handler_.exchange(nullptr, std::memory_order_acq_rel);
  std::shared_ptr<Job> job = std::move(job_);
  FreeStored(result_.exchange(nullptr, std::memory_order_acq_rel));
  Move(kDelivering, kIdle);  // fails when a cancellation came meanwhile: it stays pending
  if (handler == nullptr) return;
  try {
    handler->OnCompletion(result);
  } catch (...) {
    Common::Error error = DescribeCurrentException(FinishDescription());
    if (error) Common::TraceError(Common::kTraceError, error);
  }
}

// WaitingHandler

void WaitingHandler::OnCompletion(Common::Error result) {
  result_ = std::move(result);
  event_.Set();
}

Common::Error WaitingHandler::Wait(uint32_t value) {
  BeforeSynchronousWait(value);
  event_.Wait();
  return result_;
}

Common::Error ExecuteSync(Action& action) {
  JobControl control;
  WaitingHandler waiter(true);
  control.Start(action, waiter, nullptr);
  return waiter.Wait(0);
}

Common::Error ExecuteSync(const std::shared_ptr<Action>& action) {
  std::shared_ptr<Action> keep = action;
  return ExecuteSync(*keep);
}

}  // namespace Async
