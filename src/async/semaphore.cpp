#include "async/semaphore.h"

#include <atomic>
#include <deque>
#include <thread>

#include "async/errors.h"
#include "async/job_control.h"
#include "async/service.h"
#include "async/sync_callback.h"
#include "common/message_catalogue.h"
#include "common/sync.h"

namespace Async {
namespace Detail {
namespace {

constexpr Common::LineTag kJobMessageId = 0xD7761D47EDEB39A1ULL;
constexpr Common::LineTag kQueuedCancelTag = 0xD7761D47EDEB3995ULL;

}  // namespace

class SemaphoreLogic : public std::enable_shared_from_this<SemaphoreLogic> {
 public:
  class SemaphoreJob : public BaseJob, public ActionHandler {
   public:
    SemaphoreJob(std::shared_ptr<SemaphoreLogic> logic, std::unique_ptr<Action> action, ActionHandler& handler)
        : logic_(std::move(logic)), action_(std::move(action)), handler_(&handler) {
      if (Service* service = Service::Instance()) environment_ = service->CaptureThreadEnvironment();
    }

    EntityDescription Describe() override {
      return EntityDescription(kJobMessageId, Common::MessageCatalogue::Wide(Common::Msg::AsyncSemaphorePendingJob));
    }

    void Cancel() override {
      if (ActionHandler* handler = handler_.exchange(nullptr, std::memory_order_acq_rel)) {
        action_.reset();
        handler->OnCompletion(MakeCancelledError(kQueuedCancelTag));
        return;
      }
      control_.Cancel();
    }

    void OnCompletion(Common::Error result) override {
      std::shared_ptr<SemaphoreLogic> logic = logic_;
      std::shared_ptr<SemaphoreJob> last = std::move(running_self_);
      const bool inside_start = run_thread_.load(std::memory_order_acquire) == std::this_thread::get_id();
      active_->OnCompletion(std::move(result));
      // This job may be gone now.
      logic->Finished();
      if (!inside_start) logic->Drain();
    }

   private:
    friend class SemaphoreLogic;

    // False when the job was cancelled while queued.
    bool TakeHandler() {
      active_ = handler_.exchange(nullptr, std::memory_order_acq_rel);
      return active_ != nullptr;
    }

    // A started job keeps itself alive until its completion: a caller may drop the handle of a
    // queued job, and its action would then complete into a freed job.
    void Start() {
      running_self_ = self_.lock();
      std::shared_ptr<Job> keep = running_self_;
      run_thread_.store(std::this_thread::get_id(), std::memory_order_release);
      std::unique_ptr<Action> action = std::move(action_);
      {
        ThreadEnvironmentScope scope(std::move(environment_));
        if (action) {
          control_.Start(*action, *this, this);
        } else {
          control_.Start(*MakeNoResultAction(), *this, this);
        }
      }
      run_thread_.store(std::thread::id(), std::memory_order_release);
    }

    static std::unique_ptr<Action> MakeNoResultAction() { return MakeImmediateResultAction(GetNoResultError()); }

    const std::shared_ptr<SemaphoreLogic> logic_;
    std::unique_ptr<Action> action_;
    std::shared_ptr<ThreadEnvironment> environment_;
    std::atomic<ActionHandler*> handler_;
    ActionHandler* active_ = nullptr;
    JobControl control_;
    std::atomic<std::thread::id> run_thread_{};
    std::weak_ptr<SemaphoreJob> self_;
    std::shared_ptr<SemaphoreJob> running_self_;
  };

  explicit SemaphoreLogic(uint32_t limit) : limit_(limit) {}

  std::shared_ptr<Job> Execute(std::unique_ptr<Action> action, ActionHandler& handler) {
    auto job = std::make_shared<SemaphoreJob>(shared_from_this(), std::move(action), handler);
    job->self_ = job;
    bool admitted;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      // Behind queued jobs even when a completion has just freed a place: they start first.
      admitted = waiting_.empty() && (limit_ == 0 || running_ < static_cast<int32_t>(limit_));
      if (admitted) {
        ++running_;
      } else {
        waiting_.push_back(job);
      }
    }
    if (admitted) {
      job->environment_.reset();  // admitted at once: runs in the caller's own environment
      job->TakeHandler();
      job->Start();
    }
    // A completion may have freed a place after the queue was looked at and before its own drain.
    Drain();
    return job;
  }

  void Finished() {
    Common::CriticalSection::ScopedLock lock(&lock_);
    --running_;
  }

  // Starts queued jobs while the limit allows; a completion inside a start does not drain again,
  // so a run of synchronous completions loops here instead of recursing.
  void Drain() {
    while (std::shared_ptr<SemaphoreJob> job = TakeNext()) job->Start();
  }

 private:
  std::shared_ptr<SemaphoreJob> TakeNext() {
    Common::CriticalSection::ScopedLock lock(&lock_);
    while (!waiting_.empty() && (limit_ == 0 || running_ < static_cast<int32_t>(limit_))) {
      std::shared_ptr<SemaphoreJob> job = std::move(waiting_.front());
      waiting_.pop_front();
      if (job->TakeHandler()) {
        ++running_;
        return job;
      }
    }
    return nullptr;
  }

  const uint32_t limit_;
  Common::CriticalSection lock_;
  int32_t running_ = 0;
  std::deque<std::shared_ptr<SemaphoreJob>> waiting_;
};

}  // namespace Detail

namespace {

class BoundAction : public Action {
 public:
  BoundAction(std::shared_ptr<Detail::SemaphoreLogic> logic, std::unique_ptr<Action> inner)
      : logic_(std::move(logic)), inner_(std::move(inner)) {}
  std::shared_ptr<Job> Execute(ActionHandler& handler) override { return logic_->Execute(std::move(inner_), handler); }

 private:
  const std::shared_ptr<Detail::SemaphoreLogic> logic_;
  std::unique_ptr<Action> inner_;
};

}  // namespace

Semaphore::Semaphore(uint32_t limit) : logic_(std::make_shared<Detail::SemaphoreLogic>(limit)) {}

std::shared_ptr<Job> Semaphore::Execute(std::unique_ptr<Action> action, ActionHandler& handler) {
  return logic_->Execute(std::move(action), handler);
}

std::unique_ptr<Action> Semaphore::Bind(std::unique_ptr<Action> action) {
  return std::make_unique<BoundAction>(logic_, std::move(action));
}

}  // namespace Async
