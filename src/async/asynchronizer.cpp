#include "async/asynchronizer.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "async/barrier.h"
#include "async/errors.h"
#include "async/gateway.h"
#include "async/job_composition.h"
#include "async/semaphore.h"
#include "async/service.h"
#include "async/sync_callback.h"
#include "async/timeout_service.h"
#include "common/message_catalogue.h"
#include "common/sync.h"

namespace Async {
namespace AsynchronizerImpl {
namespace {

constexpr Common::LineTag kDispatchingJobId = 0x41D8D749260E2757ULL;
constexpr Common::LineTag kOrderingJobId = 0x41D8D749260E272DULL;
constexpr Common::LineTag kClosedTag = 0x41D8D749260E2762ULL;
constexpr Common::LineTag kHeldCancelTag = 0x41D8D749260E2776ULL;
constexpr Common::LineTag kPumpJobId = 0x41D8D749260E2779ULL;

const Common::ErrorFieldsKind kTraceLevelErrors{{"TraceLevel", Common::ErrorFieldType::kNumber}};

// One consumed action: its start passes the asynchronizer's gate, so consumed actions start one at
// a time in consumption order.
class ActionJob : public JobComposition<ActionJob> {
 public:
  ActionJob(std::shared_ptr<Action> action, Gateway& gate)
      : action_(std::move(action)),
        capture_([this, &gate](ActionHandler& handler) { return gate.GetExclusivePassage(flag_, handler); }) {}

  void Start(ActionHandler& handler) {
    Prepare(handler);
    StartAction(capture_, &ActionJob::OnPassed);
  }

  EntityDescription Describe() override {
    return EntityDescription(kOrderingJobId, Common::MessageCatalogue::Wide(Common::Msg::AsyncOrderingJob));
  }

 private:
  // The gate opens for the next one as soon as this action has been started.
  Common::Error OnPassed() {
    std::unique_ptr<Gateway::Flag> flag = std::move(flag_);
    return StartAction(*action_, &ActionJob::OnDone);
  }
  Common::Error OnDone(const Common::Error& result) { return result; }

  const std::shared_ptr<Action> action_;
  std::unique_ptr<Gateway::Flag> flag_;
  ActionAdaptor capture_;
};

// What the barrier (or the pump) starts for one consumed action.
std::unique_ptr<Action> Ordered(std::shared_ptr<Action> consumed, Gateway& gate) {
  return ActionAdaptor::Make([consumed, &gate](ActionHandler& handler) {
    auto job = std::make_shared<ActionJob>(consumed, gate);
    job->Start(handler);
    return std::shared_ptr<Job>(job);
  });
}

// The sequence kind's consumed actions that wait for the one running: held as they came, with no
// job, handler or copy of their own, until the one pump under the barrier starts them one after
// another. A cancel or the first failure drops them all at once, unstarted.
class HeldActions {
 public:
  struct Entry {
    std::shared_ptr<Action> action;
    // The consuming thread's, applied while the action starts on another thread.
    std::shared_ptr<ThreadEnvironment> environment;
  };

  enum Admission { kHeld, kPump, kRefused };

  // kHeld: `entry` waits; kPump: no pump runs, the caller starts one with it; kRefused: the actions
  // were dropped, `refused` says why.
  Admission Admit(Entry& entry, Common::Error& refused) {
    std::lock_guard<std::mutex> hold(lock_);
    if (dropped_) {
      refused = dropped_;
      return kRefused;
    }
    if (!pumping_) return pumping_ = true, kPump;
    held_.push_back(std::move(entry));
    return kHeld;
  }

  // The next action for the pump; false when none is left (the pump then ends).
  bool Next(Entry& entry) {
    std::lock_guard<std::mutex> hold(lock_);
    if (dropped_ || held_.empty()) {
      pumping_ = false;
      return false;
    }
    entry = std::move(held_.front());
    held_.pop_front();
    return true;
  }

  // Drops every held action; later admissions are refused with `reason` (the first one stays).
  void Drop(const Common::Error& reason) {
    std::deque<Entry> dropped;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!dropped_) dropped_ = reason;
      dropped.swap(held_);
    }
    // The actions (and what they hold) go here, outside the lock.
  }

  Common::Error DropReason() {
    std::lock_guard<std::mutex> hold(lock_);
    return dropped_;
  }

 private:
  std::mutex lock_;
  std::deque<Entry> held_;
  bool pumping_ = false;
  Common::Error dropped_;
};

// Runs the sequence kind's actions one after another as one action under the barrier: the one it
// was started with, then each held one, until none is left, an action fails or a cancel comes.
class SequencePump : public JobComposition<SequencePump> {
 public:
  SequencePump(std::shared_ptr<HeldActions> held, Gateway& gate) : held_(std::move(held)), gate_(gate) {}

  void Start(ActionHandler& handler, std::shared_ptr<Action> first) {
    Prepare(handler);
    Run(HeldActions::Entry{std::move(first), nullptr});
  }

  void Cancel() override {
    held_->Drop(MakeCancelledError(kHeldCancelTag));
    JobComposition<SequencePump>::Cancel();
  }

  EntityDescription Describe() override {
    return EntityDescription(kPumpJobId, Common::MessageCatalogue::Wide(Common::Msg::AsyncSemaphorePendingJob));
  }

 private:
  Common::Error Run(HeldActions::Entry entry) {
    std::shared_ptr<ThreadEnvironment> environment = std::move(entry.environment);
    std::shared_ptr<Action> ordered = Ordered(std::move(entry.action), gate_);
    current_ = ActionAdaptor::Make([environment, ordered](ActionHandler& handler) {
      ThreadEnvironmentScope scope(environment);
      return ordered->Execute(handler);
    });
    return StartAction(*current_, &SequencePump::OnDone);
  }

  Common::Error OnDone(const Common::Error& result) {
    if (result) {
      held_->Drop(result);
      return result;
    }
    HeldActions::Entry next;
    if (!held_->Next(next)) return held_->DropReason();
    return Run(std::move(next));
  }

  const std::shared_ptr<HeldActions> held_;
  Gateway& gate_;
  std::unique_ptr<Action> current_;
};

// The stream's job. A consumed action takes its place under the barrier while the asynchronizer
// still accepts, under the same lock that ends accepting: the wait or close that follows the read
// therefore sees every action that was accepted, and the job completes only after all of them have
// ended. A hand-over after that is refused unstarted.
class BaseAsynchronizerJob : public JobComposition<BaseAsynchronizerJob>, public ActionConsumer {
 public:
  // `sequential`: the actions run one after another, in the order consumed.
  BaseAsynchronizerJob(std::unique_ptr<ActionReader> reader, bool sequential)
      : reader_(std::move(reader)),
        held_(sequential ? std::make_shared<HeldActions>() : nullptr),
        read_([this](ActionHandler& handler) { return reader_->Read(*this, handler); }),
        wait_([this](ActionHandler& handler) {
          ran_ = true;
          return barrier_.Wait(handler);
        }),
        close_([this](ActionHandler& handler) {
          ran_ = true;
          barrier_.Close(handler);
          return std::shared_ptr<Job>(std::make_shared<Detail::NullJob>());
        }) {}

  void Start(ActionHandler& handler) {
    Prepare(handler, &BaseAsynchronizerJob::OnFailure);
    StartAction(read_, &BaseAsynchronizerJob::AfterRead);
  }

  EntityDescription Describe() override {
    return EntityDescription(kDispatchingJobId, Common::MessageCatalogue::Wide(Common::Msg::AsyncDispatchingJob));
  }

  Common::Error Consume(std::unique_ptr<Action> action) override {
    HeldActions::Entry entry;
    if (held_ != nullptr) {
      if (Service* service = Service::Instance()) entry.environment = service->CaptureThreadEnvironment();
    }
    LazyBarrier::Slot slot;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      if (!accepting_) {
        return Common::Error::CreateWithFields(
            kClosedTag, kErrorAsynchronizerClosed,
            Common::MessageCatalogue::Wide(Common::Msg::AsyncAsynchronizerReadCompleted), kTraceLevelErrors, {1});
      }
      if (held_ != nullptr) {
        entry.action = std::move(action);
        Common::Error refused;
        switch (held_->Admit(entry, refused)) {
          case HeldActions::kHeld:
            return Common::Error();
          case HeldActions::kRefused:
            return Refuse(refused);
          case HeldActions::kPump:
            break;
        }
      }
      if (Common::Error refused = barrier_.Reserve(slot)) {
        if (held_ != nullptr) held_->Drop(refused);
        return Refuse(refused);
      }
    }
    Common::Error result =
        barrier_.Start(std::move(slot), Starter(held_ != nullptr ? std::move(entry.action) : std::move(action)));
    if (result) {
      if (held_ != nullptr) held_->Drop(result);
      Common::CriticalSection::ScopedLock lock(&lock_);
      return Refuse(result);
    }
    return result;
  }

 private:
  // What the barrier starts for a consumed action: the action, or a pump that runs it and then
  // each held one.
  std::unique_ptr<Action> Starter(std::shared_ptr<Action> first) {
    if (held_ == nullptr) return Ordered(std::move(first), gate_);
    std::shared_ptr<HeldActions> held = held_;
    Gateway& gate = gate_;
    return ActionAdaptor::Make([held, &gate, first](ActionHandler& handler) {
      auto pump = std::make_shared<SequencePump>(held, gate);
      pump->Start(handler, first);
      return std::shared_ptr<Job>(pump);
    });
  }

  // With the lock held: stops accepting and records `failure` (the first one recorded stays).
  Common::Error Refuse(const Common::Error& failure) {
    accepting_ = false;
    if (!result_) result_ = failure;
    return failure;
  }

  Common::Error AfterRead() {
    bool wait;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      wait = !result_ || finishing_;
      if (wait) accepting_ = false, finishing_ = true;
    }
    if (!wait) return Close();
    ran_ = false;
    return StartAction(wait_, &BaseAsynchronizerJob::Last);
  }

  Common::Error Close() {
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      accepting_ = false;
      finishing_ = true;
    }
    ran_ = false;
    return StartAction(close_, &BaseAsynchronizerJob::AfterClose);
  }

  // A cancel that reached the job between two steps refuses the next start: the wait or close was
  // then never run, and the job must not end before the actions it started.
  Common::Error Last(const Common::Error& result) {
    if (ran_) return result;
    RecordFailure(result);
    return Close();
  }

  Common::Error AfterClose(const Common::Error& result) {
    if (ran_) return Recorded();
    RecordFailure(result);
    return Close();
  }

  Common::Error OnFailure(const Common::Error& failure) {
    RecordFailure(failure);
    bool finishing;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      finishing = finishing_;
    }
    return finishing ? Recorded() : Close();
  }

  void RecordFailure(const Common::Error& failure) {
    Common::CriticalSection::ScopedLock lock(&lock_);
    if (!result_) result_ = failure;
  }

  Common::Error Recorded() {
    Common::CriticalSection::ScopedLock lock(&lock_);
    return result_;
  }

  const std::unique_ptr<ActionReader> reader_;
  // The sequence kind's; null for the lazy-barrier kind.
  std::shared_ptr<HeldActions> held_;
  Gateway gate_;
  LazyBarrier barrier_;
  Common::CriticalSection lock_;
  bool accepting_ = true;
  bool finishing_ = false;
  Common::Error result_;
  // Whether the wait or close last started was run (its step learns it).
  std::atomic<bool> ran_{false};
  ActionAdaptor read_;
  ActionAdaptor wait_;
  ActionAdaptor close_;
};

class LazyBarrierAsynchronizerJob : public BaseAsynchronizerJob {
 public:
  explicit LazyBarrierAsynchronizerJob(std::unique_ptr<ActionReader> reader)
      : BaseAsynchronizerJob(std::move(reader), false) {}
};

// The actions run one at a time, in the order consumed.
class SequenceAsynchronizerJob : public BaseAsynchronizerJob {
 public:
  explicit SequenceAsynchronizerJob(std::unique_ptr<ActionReader> reader)
      : BaseAsynchronizerJob(std::move(reader), true) {}
};

template <class J>
std::shared_ptr<Job> Make(std::unique_ptr<ActionReader> reader, ActionHandler& handler) {
  auto job = std::make_shared<J>(std::move(reader));
  job->Start(handler);
  return job;
}

}  // namespace

std::shared_ptr<Job> MakeLazyBarrierAsynchronizer(std::unique_ptr<ActionReader> reader, ActionHandler& handler) {
  return Make<LazyBarrierAsynchronizerJob>(std::move(reader), handler);
}

std::shared_ptr<Job> MakeSequenceAsynchronizer(std::unique_ptr<ActionReader> reader, ActionHandler& handler) {
  return Make<SequenceAsynchronizerJob>(std::move(reader), handler);
}

}  // namespace AsynchronizerImpl
}  // namespace Async
