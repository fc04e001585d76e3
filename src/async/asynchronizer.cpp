#include "async/asynchronizer.h"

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

class BaseAsynchronizerJob : public JobComposition<BaseAsynchronizerJob>, public ActionConsumer {
 public:
  explicit BaseAsynchronizerJob(std::unique_ptr<ActionReader> reader)
      : reader_(std::move(reader)),
        read_([this](ActionHandler& handler) { return reader_->Read(*this, handler); }) {}

  void Start(ActionHandler& handler) {
    Prepare(handler, &BaseAsynchronizerJob::OnFailure);
    StartAction(read_, &BaseAsynchronizerJob::AfterRead);
  }

  EntityDescription Describe() override {
    return EntityDescription(kDispatchingJobId, Common::MessageCatalogue::Wide(Common::Msg::AsyncDispatchingJob));
  }

  Common::Error Consume(std::unique_ptr<Action> action) override {
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      if (!accepting_) {
        return Common::Error::CreateWithFields(
            kClosedTag, kErrorAsynchronizerClosed,
            Common::MessageCatalogue::Wide(Common::Msg::AsyncAsynchronizerReadCompleted), kTraceLevelErrors, {1});
      }
    }
    std::shared_ptr<Action> consumed(std::move(action));
    Gateway& gate = gate_;
    Common::Error result = Perform(ActionAdaptor::Make([consumed, &gate](ActionHandler& handler) {
      auto job = std::make_shared<ActionJob>(consumed, gate);
      job->Start(handler);
      return std::shared_ptr<Job>(job);
    }));
    if (result) {
      Common::CriticalSection::ScopedLock lock(&lock_);
      accepting_ = false;
      if (!result_) result_ = result;
    }
    return result;
  }

 protected:
  virtual Common::Error Perform(std::unique_ptr<Action> action) = 0;
  virtual std::unique_ptr<Action> MakeWaitAction() = 0;
  virtual std::unique_ptr<Action> MakeCloseAction() = 0;

 private:
  Common::Error AfterRead() {
    bool wait;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      wait = !result_ || finishing_;
      if (wait) accepting_ = false, finishing_ = true;
    }
    if (!wait) return Close();
    last_ = MakeWaitAction();
    return StartAction(*last_, &BaseAsynchronizerJob::Last);
  }

  Common::Error Close() {
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      accepting_ = false;
      finishing_ = true;
    }
    last_ = MakeCloseAction();
    return StartAction(*last_, &BaseAsynchronizerJob::AfterClose);
  }

  Common::Error Last(const Common::Error& result) { return result; }

  Common::Error AfterClose(const Common::Error&) { return Recorded(); }

  Common::Error OnFailure(const Common::Error& failure) {
    bool finishing;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      if (!result_) result_ = failure;
      finishing = finishing_;
    }
    return finishing ? Recorded() : Close();
  }

  Common::Error Recorded() {
    Common::CriticalSection::ScopedLock lock(&lock_);
    return result_;
  }

  const std::unique_ptr<ActionReader> reader_;
  Gateway gate_;
  Common::CriticalSection lock_;
  bool accepting_ = true;
  bool finishing_ = false;
  Common::Error result_;
  ActionAdaptor read_;
  std::unique_ptr<Action> last_;
};

class LazyBarrierAsynchronizerJob : public BaseAsynchronizerJob {
 public:
  using BaseAsynchronizerJob::BaseAsynchronizerJob;

 protected:
  Common::Error Perform(std::unique_ptr<Action> action) override { return barrier_.Start(std::move(action)); }
  std::unique_ptr<Action> MakeWaitAction() override {
    return ActionAdaptor::Make([this](ActionHandler& handler) { return barrier_.Wait(handler); });
  }
  std::unique_ptr<Action> MakeCloseAction() override {
    return ActionAdaptor::Make([this](ActionHandler& handler) {
      barrier_.Close(handler);
      return std::shared_ptr<Job>(std::make_shared<Detail::NullJob>());
    });
  }

 private:
  LazyBarrier barrier_;
};

class SequenceAsynchronizerJob : public LazyBarrierAsynchronizerJob {
 public:
  using LazyBarrierAsynchronizerJob::LazyBarrierAsynchronizerJob;

 protected:
  Common::Error Perform(std::unique_ptr<Action> action) override {
    return LazyBarrierAsynchronizerJob::Perform(semaphore_.Bind(std::move(action)));
  }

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
