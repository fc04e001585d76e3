#include "async/wait_completion.h"

#include <tuple>

#include "async/errors.h"
#include "async/gateway.h"
#include "async/life_cycle.h"
#include "async/timeout_service.h"
#include "common/message_catalogue.h"

namespace Async {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("async/wait_completion.cpp");

}  // namespace

// WaitCompletionJob

class WaitCompletionJob::CompletionJob : public BaseJob {
 public:
  CompletionJob(std::shared_ptr<std::atomic<ActionHandler*>> slot, ActionHandler& waiter)
      : slot_(std::move(slot)), waiter_(waiter) {}
  EntityDescription Describe() override {
    return EntityDescription(VELRUN_TAG(1), Common::MessageCatalogue::Wide(Common::Msg::AsyncCompletionAwaitingJob));
  }
  // Takes out only its own waiter.
  void Cancel() override {
    ActionHandler* expected = &waiter_;
    if (slot_->compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel))
      waiter_.OnCompletion(MakeCancelledError(VELRUN_TAG(2)));
  }

 private:
  const std::shared_ptr<std::atomic<ActionHandler*>> slot_;
  ActionHandler& waiter_;
};

std::shared_ptr<Job> WaitCompletionJob::Wait(ActionHandler& handler) {
  ActionHandler* replaced = nullptr;
  bool finished;
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    finished = finished_;
    if (!finished) replaced = waiter_->exchange(&handler, std::memory_order_acq_rel);
  }
  if (finished) return CompleteWithSuccess(handler);
  if (replaced != nullptr) replaced->OnCompletion(MakeCancelledError(VELRUN_TAG(3)));
  return std::make_shared<CompletionJob>(waiter_, handler);
}

Common::Error WaitCompletionJob::ProcessResult(const Common::Error& result) {
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    finished_ = true;
  }
  if (ActionHandler* waiter = waiter_->exchange(nullptr, std::memory_order_acq_rel)) waiter->OnCompletion(Common::Error());
  return result;
}

// WaitCompletionHandler

class WaitCompletionHandler::Logic : public ActionHandler, public std::enable_shared_from_this<Logic> {
 public:
  explicit Logic(bool propagate) : gateway_(flag_), propagate_(propagate) {}

  void SetPropagate(bool propagate) { propagate_.store(propagate, std::memory_order_release); }

  // Opens the gateway: every captured wait passes.
  void OnCompletion(Common::Error result) override {
    result_ = std::move(result);
    flag_.reset();
  }

  std::shared_ptr<Job> WaitPropagating(ActionHandler& handler) {
    if (!propagate_.load(std::memory_order_acquire)) return Wait(handler, nullptr);
    auto propagator = std::make_shared<ResultPropagator>(handler, shared_from_this());
    return Wait(*propagator, propagator);
  }

 private:
  // Hands the waiter the stored result instead of the gateway's.
  class ResultPropagator : public ActionHandler {
   public:
    ResultPropagator(ActionHandler& handler, std::shared_ptr<Logic> logic)
        : handler_(handler), logic_(std::move(logic)) {}
    void OnCompletion(Common::Error result) override {
      handler_.OnCompletion(result ? result : logic_->result_);
    }

   private:
    ActionHandler& handler_;
    const std::shared_ptr<Logic> logic_;
  };

  // The request owns its flag slot and the propagator; the logic lives as long as the job.
  std::shared_ptr<Job> Wait(ActionHandler& handler, std::shared_ptr<void> propagator) {
    auto slot = std::make_shared<std::unique_ptr<Gateway::Flag>>();
    auto keep = std::make_shared<std::tuple<std::shared_ptr<std::unique_ptr<Gateway::Flag>>, std::shared_ptr<void>>>(
        slot, std::move(propagator));
    return AttachLifeCycle(gateway_.GetSharedPassage(*slot, handler, keep), shared_from_this());
  }

  std::unique_ptr<Gateway::Flag> flag_;
  Gateway gateway_;  // built held; its flag is flag_
  std::atomic<bool> propagate_;
  Common::Error result_;
};

namespace {

class WaitAction : public Action {
 public:
  explicit WaitAction(std::shared_ptr<WaitCompletionHandler::Logic> logic) : logic_(std::move(logic)) {}
  std::shared_ptr<Job> Execute(ActionHandler& handler) override;

 private:
  const std::shared_ptr<WaitCompletionHandler::Logic> logic_;
};

}  // namespace

WaitCompletionHandler::WaitCompletionHandler(ActionHandler* target) : DelegatingActionHandler(target) { Reset(); }

void WaitCompletionHandler::Reset() {
  auto logic = std::make_shared<Logic>(propagate_);
  Common::CriticalSection::ScopedLock lock(&lock_);
  logic_ = logic;
  weak_logic_ = logic;
}

void WaitCompletionHandler::SetPropagateResult(bool propagate) {
  Common::CriticalSection::ScopedLock lock(&lock_);
  propagate_ = propagate;
  if (std::shared_ptr<Logic> logic = weak_logic_.lock()) logic->SetPropagate(propagate);
}

void WaitCompletionHandler::OnCompletion(Common::Error result) {
  std::shared_ptr<Logic> logic;
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    logic = std::move(logic_);
  }
  DelegatingActionHandler::OnCompletion(result);
  if (logic) logic->OnCompletion(std::move(result));
}

std::shared_ptr<Job> WaitCompletionHandler::Wait(ActionHandler& handler) {
  std::shared_ptr<Logic> logic;
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    logic = weak_logic_.lock();
  }
  if (!logic) return CompleteWithSuccess(handler);
  return logic->WaitPropagating(handler);
}

std::unique_ptr<Action> WaitCompletionHandler::MakeWaitAction() {
  std::shared_ptr<Logic> logic;
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    logic = weak_logic_.lock();
  }
  if (!logic) return MakeSuccessAction();
  return std::make_unique<WaitAction>(std::move(logic));
}

std::unique_ptr<Action> WaitCompletionHandler::MakeUncancellableWaitAction() {
  return MakeCancelDisablingAction(MakeWaitAction());
}

std::shared_ptr<Job> WaitAction::Execute(ActionHandler& handler) { return logic_->WaitPropagating(handler); }

}  // namespace Async
