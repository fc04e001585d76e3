#include "async/thread_pool_service.h"

#include "async/errors.h"
#include "async/sync_callback.h"
#include "common/trace.h"

namespace Async {
namespace Detail {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("async/thread_pool_service.cpp");

void TraceUnlessCancelled(const Common::Error& result) {
  if (result && !IsCancelled(result)) Common::TraceError(Common::kTraceDebug, result);
}

class CompositeThreadEnvironment : public ThreadEnvironment {
 public:
  void Apply() override {
    for (auto& m : members_) m->Apply();
  }
  void Revoke() override {
    for (auto& m : members_) m->Revoke();
  }
  void Restore() override {
    for (auto& m : members_) m->Restore();
  }
  std::shared_ptr<ThreadEnvironment> Clone() override {
    auto clone = std::make_shared<CompositeThreadEnvironment>();
    clone->members_.reserve(members_.size());
    for (auto& m : members_) clone->members_.push_back(m->Clone());
    return clone;
  }

  std::vector<std::shared_ptr<ThreadEnvironment>> members_;
};

// Runs a work item as a pool task; the task is also its own pool-level handler, so it keeps itself
// alive until that completion: a cancel can end the pool's hold on it before the completion is
// delivered.
class WorkTask : public ThreadTask, public ActionHandler {
 public:
  WorkTask(Work& work, ActionHandler& handler) : work_(work), handler_(handler) {}
  static std::shared_ptr<Job> Start(ThreadPool& pool, Work& work, ActionHandler& handler) {
    auto task = std::make_shared<WorkTask>(work, handler);
    task->self_ = task;
    return pool.Execute(task, *task);
  }
  void Run() override { result_ = work_.Run(); }
  void Cancel() override { work_.Cancel(); }
  // A plain success means the run went through: its own result is passed on.
  void OnCompletion(Common::Error result) override {
    std::shared_ptr<WorkTask> self = std::move(self_);
    handler_.OnCompletion(result.GetCode() == 0 ? result_ : result);
  }

 private:
  Work& work_;
  ActionHandler& handler_;
  Common::Error result_;
  std::shared_ptr<WorkTask> self_;
};

class DeliveryTask : public ThreadTask {
 public:
  DeliveryTask(ActionHandler& handler, Common::Error result, StackService& stacks)
      : handler_(handler), result_(std::move(result)), stacks_(stacks) {}
  void Run() override {
    struct Mark {
      StackService& stacks;
      explicit Mark(StackService& s) : stacks(s) { stacks.EnterDelivery(); }
      ~Mark() { stacks.LeaveDelivery(); }
    } mark(stacks_);
    handler_.OnCompletion(result_);
  }
  void Cancel() override {}

 private:
  ActionHandler& handler_;
  const Common::Error result_;
  StackService& stacks_;
};

}  // namespace

std::shared_ptr<ThreadEnvironment> CompositeThreadEnvironmentRegistry::Capture() {
  // Nothing registered, nothing to carry: no snapshot, so that completions pay nothing for it.
  if (accessors_.empty()) return nullptr;
  auto composite = std::make_shared<CompositeThreadEnvironment>();
  composite->members_.reserve(accessors_.size());
  for (auto& a : accessors_) composite->members_.push_back(a->Capture());
  return composite;
}

ThreadPoolService::ThreadPoolService()
    : job_pool_("Async service job pool.", VELRUN_TAG(1), &job_pool_handler_),
      work_pool_(system_, environments_, stacks_, dispatcher_),
      delivery_pool_(system_, environments_, stacks_, dispatcher_),
      execution_(work_pool_),
      timeouts_(environments_) {}

ThreadPoolService::~ThreadPoolService() {
  FirstPhase();
  SecondPhase();
}

void ThreadPoolService::FirstPhase() {
  if (!first_phase_pending_) return;
  first_phase_pending_ = false;
  TraceUnlessCancelled(execution_.ShutdownSync(true));
  TraceUnlessCancelled(work_pool_.ShutdownSync(true));
  timeouts_.Shutdown();
}

void ThreadPoolService::SecondPhase() {
  if (!second_phase_pending_) return;
  second_phase_pending_ = false;
  job_pool_.Shutdown();
  TraceUnlessCancelled(delivery_pool_.ShutdownSync(true));
  metronomes_.Shutdown();
}

std::shared_ptr<Job> ThreadPoolService::RunTask(Work& work, ActionHandler& handler) {
  return WorkTask::Start(work_pool_, work, handler);
}

void ThreadPoolService::DeliverCompletion(ActionHandler& handler, Common::Error result,
                                          std::shared_ptr<ThreadEnvironment> environment) {
  auto task = std::make_shared<DeliveryTask>(handler, std::move(result), stacks_);
  std::unique_ptr<Action> action = delivery_pool_.MakeAction(task, std::move(environment));
  job_pool_.Execute(*action, nullptr);
}

SynchronizationCallbackStorage& ThreadPoolService::GetSynchronizationCallbackStorage() {
  return DefaultSynchronizationCallbackStorage();
}

}  // namespace Detail
}  // namespace Async
