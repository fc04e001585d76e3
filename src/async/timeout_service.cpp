#include "async/timeout_service.h"

#include <atomic>

#include "async/errors.h"
#include "async/execution_service.h"
#include "async/job_control.h"
#include "async/operation_description.h"
#include "async/sync_callback.h"
#include "common/message_catalogue.h"
#include "common/recursive_mutex.h"
#include "common/trace.h"

namespace Async {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("async/timeout_service.cpp");

// Every either-of job decides its first result under this one mutex.
Common::RecursiveMutex g_or_mutex;

class OrJob : public BaseJob, public ActionHandler, public std::enable_shared_from_this<OrJob> {
 public:
  explicit OrJob(ActionHandler& handler) : handler_(handler) {}

  // The job keeps itself alive until both branches have ended, also when the caller drops it.
  void Start(Action& first, Action& second) {
    self_ = shared_from_this();
    std::shared_ptr<OrJob> keep = self_;
    first_.Start(first, *this, nullptr);
    second_.Start(second, *this, nullptr);
  }

  void OnCompletion(Common::Error result) override {
    std::shared_ptr<OrJob> self;
    bool first = false;
    Common::Error decided;
    {
      Common::RecursiveMutex::ScopedLock lock(&g_or_mutex);
      if (!taken_) {
        taken_ = true;
        result_ = result;
        first = true;
        self = shared_from_this();
      } else {
        decided = result_;
      }
    }
    if (first) {
      self->Cancel();  // the other branch; the completed one ignores it
      return;
    }
    std::shared_ptr<OrJob> last = std::move(self_);
    handler_.OnCompletion(decided);
  }

  void Cancel() override {
    second_.Cancel();
    first_.Cancel();
  }

 private:
  ActionHandler& handler_;
  JobControl first_;
  JobControl second_;
  Common::Error result_;
  bool taken_ = false;
  std::shared_ptr<OrJob> self_;
};

class CancelDisablingJob : public BaseJob {
 public:
  void Cancel() override {}
  JobControl control;
};

class CancelDisablingAction : public Action {
 public:
  explicit CancelDisablingAction(std::unique_ptr<Action> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Job> Execute(ActionHandler& handler) override {
    auto job = std::make_shared<CancelDisablingJob>();
    job->control.Start(*inner_, handler, job.get());
    return job;
  }

 private:
  std::unique_ptr<Action> inner_;
};

class Controller : public ActionHandler {
 public:
  explicit Controller(std::vector<std::shared_ptr<void>>& keep) : keep_(std::move(keep)) { keep.clear(); }

  std::shared_ptr<Job> Start(std::unique_ptr<Controller> self, Action& action) {
    self_ = std::move(self);
    JobTracingAction tracing(action);
    control_.Start(tracing, *this, nullptr);  // may end this controller: touch nothing afterwards
    return tracing.GetJob();
  }

  void OnCompletion(Common::Error result) override {
    std::unique_ptr<Controller> self = std::move(self_);
    keep_.clear();
    if (result && !IsCancelled(result)) {
      Common::Error error = Common::Error::CreateWithText(
          VELRUN_TAG(1), kErrorDetachedJobFailed, Common::MessageCatalogue::Wide(Common::Msg::AsyncDetachedJobFailed));
      error.SetCause(result);
      Common::TraceError(Common::kTraceDebug, error);
    }
  }

 private:
  std::vector<std::shared_ptr<void>> keep_;
  JobControl control_;
  std::unique_ptr<Controller> self_;
};

class DelayAction : public Action {
 public:
  DelayAction(Detail::TimeoutService& service, uint32_t ms, Common::Error result)
      : service_(service), ms_(ms), result_(std::move(result)) {}
  std::shared_ptr<Job> Execute(ActionHandler& handler) override {
    return service_.DelayWithResult(ms_, result_, handler);
  }

 private:
  Detail::TimeoutService& service_;
  const uint32_t ms_;
  const Common::Error result_;
};

}  // namespace

namespace Detail {

std::shared_ptr<Job> StartOrJob(Action& first, Action& second, ActionHandler& handler) {
  auto job = std::make_shared<OrJob>(handler);
  job->Start(first, second);
  return job;
}

// One delay: expiry, cancel and shutdown race for the handler pointer.
class TimeoutService::TimeoutJob : public BaseJob {
 public:
  TimeoutJob(TimeoutService& service, std::shared_ptr<ThreadEnvironment> environment, Common::Error result,
             ActionHandler& handler)
      : service_(service), environment_(std::move(environment)), result_(std::move(result)), handler_(&handler) {}

  void Arm(uint32_t ms) { timeout_->Create(&TimeoutJob::Expire, this, ms, true); }

  void Cancel() override {
    Common::Error cancelled = MakeCancelledError(VELRUN_TAG(2));
    if (TakeHandler() == nullptr) return;
    timeout_->Cancel();
    service_.Finish(*this, cancelled);
  }

  // Shutdown: false when expiry or cancel came first.
  bool Abort() {
    if (TakeHandler() == nullptr) return false;
    timeout_->Cancel();
    service_.Finish(*this, GetServiceStoppingError());
    return true;
  }

 private:
  friend class TimeoutService;

  static int32_t Expire(void* argument) {
    auto* job = static_cast<TimeoutJob*>(argument);
    if (job->TakeHandler() == nullptr) return 0;
    ThreadEnvironmentScope scope(job->environment_);
    job->service_.Finish(*job, job->result_);
    return 0;
  }

  ActionHandler* TakeHandler() {
    ActionHandler* handler = handler_.exchange(nullptr, std::memory_order_acq_rel);
    if (handler != nullptr) taken_ = handler;
    return handler;
  }

  TimeoutService& service_;
  std::list<std::shared_ptr<TimeoutJob>>::iterator node_;
  std::shared_ptr<ThreadEnvironment> environment_;
  const Common::Error result_;
  std::atomic<ActionHandler*> handler_;
  ActionHandler* taken_ = nullptr;  // by the one that won the handler
  bool armed_ = false;              // guarded by the service's lock
  std::unique_ptr<Common::Timeout> timeout_ = std::make_unique<Common::Timeout>();
};

TimeoutService::TimeoutService(ThreadEnvironmentAccessor& accessor) : accessor_(accessor) {}

TimeoutService::~TimeoutService() {
  Shutdown();
  parked_.reset();
}

std::shared_ptr<Job> TimeoutService::Delay(uint32_t ms, ActionHandler& handler) {
  return DelayWithResult(ms, Common::Error(), handler);
}

std::shared_ptr<Job> TimeoutService::DelayWithResult(uint32_t ms, Common::Error result, ActionHandler& handler) {
  std::shared_ptr<ThreadEnvironment> environment = accessor_.Capture();
  std::shared_ptr<TimeoutJob> job;
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    if (!shut_down_) {
      job = std::make_shared<TimeoutJob>(*this, std::move(environment), std::move(result), handler);
      job->node_ = pending_.insert(pending_.end(), job);
      idle_.Reset();
    }
  }
  if (!job) {
    CompleteGuarded(handler, GetServiceStoppingError());
    return nullptr;
  }
  // Armed outside the lock, since the expiry takes it under the time-out's lock. The job is
  // listed already, so an expiry finds it; a shutdown passes over it until it is armed.
  job->Arm(ms);
  bool stopping;
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    job->armed_ = true;
    stopping = shut_down_;
  }
  if (stopping) job->Abort();  // the shutdown began while it was being armed
  return job;
}

void TimeoutService::Finish(TimeoutJob& job, const Common::Error& result) {
  CompleteGuarded(*job.taken_, result);  // a throwing handler must not keep the job listed
  std::unique_ptr<Common::Timeout> previous;
  std::shared_ptr<TimeoutJob> released;
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    previous = std::move(parked_);
    parked_ = std::move(job.timeout_);  // never destroyed inside its own expiry
    released = std::move(*job.node_);
    pending_.erase(job.node_);
    if (pending_.empty()) idle_.Set();
  }
}

void TimeoutService::Shutdown() {
  std::list<std::shared_ptr<TimeoutJob>> copy;
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    if (shut_down_) return;
    shut_down_ = true;
    for (const auto& job : pending_) {
      if (job->armed_) copy.push_back(job);  // the others are aborted by their creator
    }
  }
  for (const auto& job : copy) job->Abort();
  idle_.Wait();
  { Common::CriticalSection::ScopedLock lock(&lock_); }
}

std::unique_ptr<Action> TimeoutService::MakeDelayAction(uint32_t ms) {
  return std::make_unique<DelayAction>(*this, ms, Common::Error());
}

std::shared_ptr<Job> TimeoutService::RunWithTimeout(Action& action, uint32_t ms, Common::Error timeout_result,
                                                    ActionHandler& handler) {
  DelayAction delay(*this, ms, std::move(timeout_result));
  return StartOrJob(action, delay, handler);
}

}  // namespace Detail

std::unique_ptr<Action> MakeCancelDisablingAction(std::unique_ptr<Action> action) {
  return std::make_unique<CancelDisablingAction>(std::move(action));
}

namespace DetachController {

std::shared_ptr<Job> Run(Action& action, std::vector<std::shared_ptr<void>>& keep) {
  auto controller = std::make_unique<Controller>(keep);
  Controller* raw = controller.get();
  std::shared_ptr<Job> job = raw->Start(std::move(controller), action);
  if (!job) return std::make_shared<Detail::NullJob>();
  return job;
}

}  // namespace DetachController
}  // namespace Async
