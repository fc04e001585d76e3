#include "dml/stores/operation_batch.h"

#include <atomic>
#include <functional>
#include <mutex>

#include "async/errors.h"
#include "async/job_control.h"
#include "async/semaphore.h"
#include "async/sync_callback.h"
#include "common/trace.h"
#include "dml/dml_error.h"
#include "dml/stores/run_in_turn.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/stores/operation_batch.cpp");
constexpr Common::LineTag kDescriptionTag = VELRUN_TAG(1);

// Runs the batch's operations one after another on the transaction. An operation that completes
// inside its call is followed by the next one in the same loop, with no job step of its own; one
// that completes later goes on from its completion, on whatever thread that comes. Exactly one of
// the loop and the completion goes on after each operation: `phase_` hands the turn over.
class OperationRunner final : public Async::Action, public Async::ActionHandler, public Async::BaseJob {
 public:
  OperationRunner(std::vector<StoreOperationPtr> operations, std::function<std::shared_ptr<void>()> keep_alive)
      : operations_(std::move(operations)), keep_alive_(std::move(keep_alive)) {}

  void SetTransaction(ObjectStoreTransaction* transaction) { transaction_ = transaction; }

  // Runs the operations; `handler` receives success once all have, or the first failure.
  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override {
    caller_ = &handler;
    // Taken before the loop: once an operation is left to complete later, this runner may finish
    // on another thread at any moment.
    std::shared_ptr<Async::Job> self(keep_alive_(), this);
    Loop();
    return self;
  }

  // Starts no further operation and cancels the one in flight; the run ends with the cancellation
  // unless the operation in flight fails otherwise.
  void Cancel() override {
    cancelled_.store(true, std::memory_order_release);
    std::shared_ptr<Async::Job> in_flight;
    {
      std::lock_guard<std::mutex> lock(in_flight_lock_);
      in_flight = in_flight_;
    }
    if (in_flight) in_flight->Cancel();
  }

  void OnCompletion(Common::Error result) override {
    result_ = std::move(result);
    const int previous = phase_.exchange(kCompleted, std::memory_order_acq_rel);
    if (previous != kReturned) return;  // the loop takes it (or the call threw and was given up)
    ForgetInFlight();
    if (result_) {
      Finish(std::move(result_));
      return;
    }
    Loop();
  }

 private:
  enum Phase : int { kCalling, kCompleted, kReturned, kAbandoned };

  void Loop() {
    Async::SynchronizationSuppressor suppressor;  // nothing of this batch may fork while it runs
    for (;;) {
      if (cancelled_.load(std::memory_order_acquire)) {
        Finish(Async::MakeCancelledError(VELRUN_TAG(3)));
        return;
      }
      if (next_ == operations_.size()) {
        Finish(Common::Error());
        return;
      }
      current_ = std::move(operations_[next_++]);
      phase_.store(kCalling, std::memory_order_relaxed);
      std::shared_ptr<Async::Job> job;
      try {
        job = current_->Execute(*transaction_, *this);
      } catch (...) {
        // A later completion of the operation is ignored.
        phase_.store(kAbandoned, std::memory_order_release);
        Finish(CaughtError());
        return;
      }
      if (job) {
        {
          std::lock_guard<std::mutex> lock(in_flight_lock_);
          in_flight_ = job;
        }
        if (cancelled_.load(std::memory_order_acquire)) job->Cancel();
      }
      if (phase_.exchange(kReturned, std::memory_order_acq_rel) == kCalling) return;  // goes on from OnCompletion
      if (job) ForgetInFlight();
      if (result_) {
        Finish(std::move(result_));
        return;
      }
    }
  }

  void ForgetInFlight() {
    std::lock_guard<std::mutex> lock(in_flight_lock_);
    in_flight_.reset();
  }

  void Finish(Common::Error result) { caller_->OnCompletion(std::move(result)); }

  std::vector<StoreOperationPtr> operations_;
  size_t next_ = 0;
  StoreOperationPtr current_;  // kept until the next one starts: it may still be returning
  ObjectStoreTransaction* transaction_ = nullptr;
  Async::ActionHandler* caller_ = nullptr;
  const std::function<std::shared_ptr<void>()> keep_alive_;
  std::atomic<int> phase_{kReturned};
  Common::Error result_;
  std::atomic<bool> cancelled_{false};
  std::mutex in_flight_lock_;
  std::shared_ptr<Async::Job> in_flight_;
};

// Begin, the operations, commit, in turn; a failure rolls the transaction back before the caller
// hears it. Keeps itself alive until it has reported.
class BatchJob final : public Async::BaseJob, public Async::ActionHandler, public std::enable_shared_from_this<BatchJob> {
 public:
  BatchJob(std::vector<StoreOperationPtr> operations, ObjectStore& store)
      : store_(store), runner_(std::move(operations), [this] { return std::shared_ptr<void>(shared_from_this()); }) {}

  void Start(Async::ActionHandler& handler) {
    caller_ = &handler;
    self_ = shared_from_this();
    std::shared_ptr<Async::Job> steps = RunInTurn(
        [this, step = 0]() mutable -> StoreCall {
          // A cancel stops the batch before its next step; once committed, it stays committed.
          if (step < 3 && cancelled_.load(std::memory_order_acquire)) {
            return [](Async::ActionHandler& h) { return Async::CompleteWithResult(Async::MakeCancelledError(VELRUN_TAG(4)), h); };
          }
          switch (step++) {
            case 0:
              return [this](Async::ActionHandler& h) { return store_.BeginTransaction(transaction_, h); };
            case 1:
              return [this](Async::ActionHandler& h) {
                runner_.SetTransaction(transaction_.get());
                return runner_.Execute(h);
              };
            case 2:
              return [this](Async::ActionHandler& h) { return transaction_->Commit(h); };
            default:
              return nullptr;
          }
        },
        *this);
    if (!steps) return;
    std::lock_guard<std::mutex> lock(steps_lock_);
    steps_ = std::move(steps);
    if (cancelled_.load(std::memory_order_acquire)) steps_->Cancel();
  }

  void Cancel() override {
    cancelled_.store(true, std::memory_order_release);
    runner_.Cancel();
    std::shared_ptr<Async::Job> steps;
    {
      std::lock_guard<std::mutex> lock(steps_lock_);
      steps = steps_;
    }
    if (steps) steps->Cancel();
  }

  Async::EntityDescription Describe() override {
    return Async::EntityDescription(kDescriptionTag, Common::MessageCatalogue::Wide(Common::Msg::DmlBatchJob));
  }

  void OnCompletion(Common::Error result) override {
    if (result) RollBack();
    {
      std::lock_guard<std::mutex> lock(steps_lock_);
      steps_.reset();
    }
    std::shared_ptr<BatchJob> last = std::move(self_);
    caller_->OnCompletion(std::move(result));
  }

 private:
  void RollBack() {
    if (transaction_ == nullptr) return;
    Common::Error rollback;
    {
      Async::SynchronizationSuppressor suppressor;
      Async::ActionAdaptor action([this](Async::ActionHandler& h) { return transaction_->Rollback(h); });
      rollback = Async::ExecuteSync(action);
    }
    if (rollback) {
      Common::Error failed = MakeError(VELRUN_TAG(2), ErrorCode::kGeneral, Common::Msg::DmlRollbackFailed);
      failed.SetCause(rollback);
      Common::TraceError(4, failed);
    }
    transaction_.reset();
  }

  ObjectStore& store_;
  std::unique_ptr<ObjectStoreTransaction> transaction_;
  Async::ActionHandler* caller_ = nullptr;
  std::shared_ptr<BatchJob> self_;
  OperationRunner runner_;
  std::atomic<bool> cancelled_{false};
  std::mutex steps_lock_;
  std::shared_ptr<Async::Job> steps_;
};

}  // namespace

std::shared_ptr<Async::Job> StoreOperationBatch::Run(ObjectStore& store, Async::ActionHandler& handler) {
  auto job = std::make_shared<BatchJob>(std::move(operations_), store);
  operations_.clear();
  job->Start(handler);
  return job;
}

}  // namespace Dml
