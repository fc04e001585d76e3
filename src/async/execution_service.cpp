#include "async/execution_service.h"

#include "async/barrier.h"
#include "async/errors.h"
#include "async/job_control.h"
#include "async/task_pool.h"
#include "common/message_catalogue.h"
#include "common/sync.h"

namespace Async {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("async/execution_service.cpp");

// Runs one scheduled action on a worker; run and cancel race for the action under the lock.
class PerformActionTask : public ThreadTask, public BaseJob, public ActionHandler {
 public:
  PerformActionTask(std::unique_ptr<Action> action, ActionHandler& handler)
      : action_(std::move(action)), handler_(handler) {}

  void Run() override {
    std::unique_ptr<Action> action = Take();
    if (!action) return;
    control_.Start(*action, *this, nullptr);
  }

  void Cancel() override {
    if (std::unique_ptr<Action> action = Take()) {
      handler_.OnCompletion(MakeCancelledError(VELRUN_TAG(1)));  // it never runs
      return;
    }
    control_.Cancel();
  }

  void OnCompletion(Common::Error result) override { handler_.OnCompletion(std::move(result)); }

 private:
  std::unique_ptr<Action> Take() {
    Common::CriticalSection::ScopedLock lock(&lock_);
    return std::move(action_);
  }

  Common::CriticalSection lock_;
  std::unique_ptr<Action> action_;
  ActionHandler& handler_;
  JobControl control_;
};

// The barrier branch that owns the action: makes the task and returns it as the branch's job.
class ScheduleAction : public Action {
 public:
  explicit ScheduleAction(std::unique_ptr<Action> action) : action_(std::move(action)) {}
  std::shared_ptr<Job> Execute(ActionHandler& handler) override {
    task_ = std::make_shared<PerformActionTask>(std::move(action_), handler);
    return task_;
  }
  const std::shared_ptr<PerformActionTask>& GetTask() const { return task_; }

 private:
  std::unique_ptr<Action> action_;
  std::shared_ptr<PerformActionTask> task_;
};

// The barrier branch that runs the task on the work pool.
class RunOnPoolAction : public Action {
 public:
  RunOnPoolAction(Detail::ThreadPool& pool, std::shared_ptr<PerformActionTask> task)
      : pool_(pool), task_(std::move(task)) {}
  std::shared_ptr<Job> Execute(ActionHandler& handler) override { return pool_.Execute(task_, handler); }

 private:
  Detail::ThreadPool& pool_;
  std::shared_ptr<PerformActionTask> task_;
};

class DetachedAction : public Action {
 public:
  DetachedAction(std::unique_ptr<Action> inner, Async::ExecutionService& service)
      : inner_(std::move(inner)), service_(service) {}
  std::shared_ptr<Job> Execute(ActionHandler& handler) override {
    if (!inner_) return CompleteWithResult(MakeNoResultError(VELRUN_TAG(3)), handler);  // executed before
    return service_.Schedule(std::move(inner_), handler);
  }

 private:
  std::unique_ptr<Action> inner_;
  Async::ExecutionService& service_;
};

}  // namespace

namespace Detail {

ExecutionService::ExecutionService(ThreadPool& pool)
    : pool_(pool),
      entity_(VELRUN_TAG(2), Common::CatalogueText(Common::Msg::AsyncRegistryExecutionServiceEntity)),
      registry_(entity_) {}

ExecutionService::~ExecutionService() { registry_.ShutdownAndWait(); }

std::shared_ptr<Job> ExecutionService::Execute(Action& action, std::shared_ptr<ActionHandler> handler) {
  JobTracingAction tracing(action);
  registry_.Execute(tracing, std::move(handler), *this);
  return tracing.GetJob();
}

void ExecutionService::OnCompletion(const Common::Error& result, std::shared_ptr<ActionHandler>& handler) {
  if (handler) handler->OnCompletion(result);
}

std::shared_ptr<Job> ExecutionService::Schedule(std::unique_ptr<Action> action, ActionHandler& handler) {
  LazyBarrier barrier;
  ScheduleAction schedule(std::move(action));
  barrier.Start(schedule);
  if (schedule.GetTask()) {
    RunOnPoolAction run(pool_, schedule.GetTask());
    barrier.Start(run);
  }
  return barrier.Wait(handler);
}

std::unique_ptr<Action> MakeDetachedAction(std::unique_ptr<Action> action, Async::ExecutionService& service) {
  return std::make_unique<DetachedAction>(std::move(action), service);
}

std::unique_ptr<Action> ExecutionService::MakeDetached(std::unique_ptr<Action> action) {
  return MakeDetachedAction(std::move(action), *this);
}

}  // namespace Detail
}  // namespace Async
