#include "async/asynchronizer.h"

#include <atomic>

#include "async/barrier.h"
#include "async/errors.h"
#include "async/gateway.h"
#include "async/job_composition.h"
#include "async/semaphore.h"
#include "async/timeout_service.h"
#include "common/message_catalogue.h"
#include "common/sync.h"

namespace Async {
namespace AsynchronizerImpl {
namespace {

constexpr Common::LineTag kDispatchingJobId = 0x41D8D749260E2757ULL;
constexpr Common::LineTag kOrderingJobId = 0x41D8D749260E272DULL;
constexpr Common::LineTag kClosedTag = 0x41D8D749260E2762ULL;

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

// The stream's job. A consumed action takes its place under the barrier while the asynchronizer
// still accepts, under the same lock that ends accepting: the wait or close that follows the read
// therefore sees every action that was accepted, and the job completes only after all of them have
// ended. A hand-over after that is refused unstarted.
class BaseAsynchronizerJob : public JobComposition<BaseAsynchronizerJob>, public ActionConsumer {
 public:
  explicit BaseAsynchronizerJob(std::unique_ptr<ActionReader> reader)
      : reader_(std::move(reader)),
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
    LazyBarrier::Slot slot;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      if (!accepting_) {
        return Common::Error::CreateWithFields(
            kClosedTag, kErrorAsynchronizerClosed,
            Common::MessageCatalogue::Wide(Common::Msg::AsyncAsynchronizerReadCompleted), kTraceLevelErrors, {1});
      }
      if (Common::Error refused = barrier_.Reserve(slot)) return Refuse(refused);
    }
    std::shared_ptr<Action> consumed(std::move(action));
    Gateway& gate = gate_;
    std::unique_ptr<Action> started = Wrap(ActionAdaptor::Make([consumed, &gate](ActionHandler& handler) {
      auto job = std::make_shared<ActionJob>(consumed, gate);
      job->Start(handler);
      return std::shared_ptr<Job>(job);
    }));
    Common::Error result = barrier_.Start(std::move(slot), std::move(started));
    if (result) {
      Common::CriticalSection::ScopedLock lock(&lock_);
      return Refuse(result);
    }
    return result;
  }

 protected:
  // What the barrier starts for one consumed action.
  virtual std::unique_ptr<Action> Wrap(std::unique_ptr<Action> action) { return action; }

 private:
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
  using BaseAsynchronizerJob::BaseAsynchronizerJob;
};

// The actions run one at a time: each is bound to a semaphore of limit 1.
class SequenceAsynchronizerJob : public BaseAsynchronizerJob {
 public:
  using BaseAsynchronizerJob::BaseAsynchronizerJob;

 protected:
  std::unique_ptr<Action> Wrap(std::unique_ptr<Action> action) override { return semaphore_.Bind(std::move(action)); }

 private:
  Semaphore semaphore_{1};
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
