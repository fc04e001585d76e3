#include "async/service.h"

#include <atomic>
#include <list>
#include <vector>

#include "async/errors.h"
#include "async/execution_service.h"
#include "async/job_control.h"
#include "async/job_pool.h"
#include "async/metronome.h"
#include "async/stack.h"
#include "async/sync_callback.h"
#include "async/task_pool.h"
#include "async/timeout_service.h"
#include "common/recursive_mutex.h"
#include "common/trace.h"

namespace Async {
namespace Detail {

// The registered kinds of thread environment, captured and applied together.
class CompositeThreadEnvironmentRegistry : public ThreadEnvironmentRegistry, public ThreadEnvironmentAccessor {
 public:
  void Register(std::unique_ptr<ThreadEnvironmentAccessor> accessor) override {
    accessors_.push_back(std::shared_ptr<ThreadEnvironmentAccessor>(std::move(accessor)));
  }
  std::shared_ptr<ThreadEnvironment> Capture() override;

 private:
  friend class CompositeThreadEnvironment;
  std::vector<std::shared_ptr<ThreadEnvironmentAccessor>> accessors_;
};

class CompositeThreadEnvironment : public ThreadEnvironment {
 public:
  explicit CompositeThreadEnvironment(CompositeThreadEnvironmentRegistry& owner) : owner_(owner) {}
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
    auto clone = std::make_shared<CompositeThreadEnvironment>(owner_);
    for (auto& m : members_) clone->members_.push_back(m->Clone());
    return clone;
  }

 private:
  friend class CompositeThreadEnvironmentRegistry;
  CompositeThreadEnvironmentRegistry& owner_;
  std::vector<std::shared_ptr<ThreadEnvironment>> members_;
};

std::shared_ptr<ThreadEnvironment> CompositeThreadEnvironmentRegistry::Capture() {
  auto composite = std::make_shared<CompositeThreadEnvironment>(*this);
  composite->members_.reserve(accessors_.size());
  for (auto& a : accessors_) composite->members_.push_back(a->Capture());
  return composite;
}

class ServiceEventsDispatcher : public ObserverRegistry, public ServiceObserver {
 public:
  void AddObserver(std::shared_ptr<ServiceObserver> observer) override { observers_.push_back(std::move(observer)); }
  void RemoveObserver(ServiceObserver* observer) override {
    observers_.remove_if([observer](const std::shared_ptr<ServiceObserver>& o) { return o.get() == observer; });
  }
  bool HasObservers() override { return !observers_.empty(); }
  ServiceObserver& AsObserver() override { return *this; }
  void OnNotification(uint32_t value) override {
    for (auto& o : observers_) o->OnNotification(value);
  }
  void OnConcurrencyMaximum(uint32_t running_tasks) override {
    for (auto& o : observers_) o->OnConcurrencyMaximum(running_tasks);
  }

 private:
  std::list<std::shared_ptr<ServiceObserver>> observers_;
};

}  // namespace Detail

namespace {

constexpr uint32_t kFileTag = Common::FileTag("async/service.cpp");

void TraceUnlessCancelled(const Common::Error& result) {
  if (result && !IsCancelled(result)) Common::TraceError(Common::kTraceDebug, result);
}

// Runs a work item as a pool task; the task is also its own pool-level handler.
class WorkTask : public ThreadTask, public ActionHandler {
 public:
  WorkTask(Work& work, ActionHandler& handler) : work_(work), handler_(handler) {}
  void Run() override { result_ = work_.Run(); }
  void Cancel() override { work_.Cancel(); }
  // A plain success means the run went through: its own result is passed on.
  void OnCompletion(Common::Error result) override {
    handler_.OnCompletion(result.GetCode() == 0 ? result_ : result);
  }

 private:
  Work& work_;
  ActionHandler& handler_;
  Common::Error result_;
};

class DeliveryTask : public ThreadTask {
 public:
  DeliveryTask(ActionHandler& handler, Common::Error result, Detail::StackService& stacks)
      : handler_(handler), result_(std::move(result)), stacks_(stacks) {}
  void Run() override {
    struct Mark {
      Detail::StackService& stacks;
      explicit Mark(Detail::StackService& s) : stacks(s) { stacks.EnterDelivery(); }
      ~Mark() { stacks.LeaveDelivery(); }
    } mark(stacks_);
    handler_.OnCompletion(result_);
  }
  void Cancel() override {}

 private:
  ActionHandler& handler_;
  const Common::Error result_;
  Detail::StackService& stacks_;
};

// The process-wide service: the composition root of the framework's run-time services.
class ThreadPoolService : public Service {
 public:
  ThreadPoolService()
      : job_pool_("Async service job pool.", VELRUN_TAG(1), &job_pool_handler_),
        work_pool_(system_, environments_, stacks_, dispatcher_),
        delivery_pool_(system_, environments_, stacks_, dispatcher_),
        execution_(work_pool_),
        timeouts_(std::make_unique<Detail::TimeoutService>(environments_)) {}

  ~ThreadPoolService() override { Shutdown(); }

  // The two teardown phases; each runs once.
  void Shutdown() {
    FirstPhase();
    SecondPhase();
  }

  std::shared_ptr<Job> RunTask(Work& work, ActionHandler& handler) override {
    auto task = std::make_shared<WorkTask>(work, handler);
    return work_pool_.Execute(task, *task);
  }
  void RegisterThreadEnvironment(std::unique_ptr<ThreadEnvironmentAccessor> accessor) override {
    environments_.Register(std::move(accessor));
  }
  std::shared_ptr<ThreadEnvironment> CaptureThreadEnvironment() override { return environments_.Capture(); }
  ThreadEnvironmentAccessor& GetThreadEnvironmentAccessor() override { return environments_; }
  void DeliverCompletion(ActionHandler& handler, Common::Error result,
                         std::shared_ptr<ThreadEnvironment> environment) override {
    auto task = std::make_shared<DeliveryTask>(handler, std::move(result), stacks_);
    std::unique_ptr<Action> action = delivery_pool_.MakeAction(task, std::move(environment));
    job_pool_.Execute(*action, nullptr);
  }
  TimeoutService& GetTimeoutService() override { return *timeouts_; }
  ExecutionService& GetExecutionService() override { return execution_; }
  StackService& GetStackService() override { return stacks_; }
  ObserverRegistry& GetObserverRegistry() override { return dispatcher_; }
  SynchronizationCallbackStorage& GetSynchronizationCallbackStorage() override { return callbacks_; }
  MetronomeProvider& GetMetronomeProvider() override { return metronomes_; }

 private:
  // Everything started through the execution service and the work pool is cancelled and waited
  // for; pending delays end with 0xF9000A.
  void FirstPhase() {
    if (!first_phase_pending_) return;
    first_phase_pending_ = false;
    TraceUnlessCancelled(execution_.ShutdownSync(true));
    TraceUnlessCancelled(work_pool_.ShutdownSync(true));
    timeouts_->Shutdown();
  }

  void SecondPhase() {
    if (!second_phase_pending_) return;
    second_phase_pending_ = false;
    timeouts_.reset();
    job_pool_.Shutdown();
    TraceUnlessCancelled(delivery_pool_.ShutdownSync(true));
  }

  bool first_phase_pending_ = true;
  bool second_phase_pending_ = true;
  SystemThreadPool system_;
  DebugTracingHandler job_pool_handler_;
  JobPool job_pool_;
  Detail::CompositeThreadEnvironmentRegistry environments_;
  Detail::StackService stacks_;
  Detail::ServiceEventsDispatcher dispatcher_;
  Detail::ThreadPool work_pool_;
  Detail::ThreadPool delivery_pool_;
  Detail::ExecutionService execution_;
  std::unique_ptr<Detail::TimeoutService> timeouts_;
  TlsSynchronizationCallbackStorage callbacks_;
  Detail::TwoPhaseMetronomeProvider metronomes_;
};

std::atomic<Service*> g_override{nullptr};
std::atomic<Service*> g_service{nullptr};
Common::RecursiveMutex g_service_mutex;
enum ServiceState { kNone, kCreating, kAlive, kDestroyed };
ServiceState g_state = kNone;  // guarded by g_service_mutex

}  // namespace

Service* Service::Instance() {
  if (Service* service = g_override.load(std::memory_order_acquire)) return service;
  if (Service* service = g_service.load(std::memory_order_acquire)) return service;
  Common::RecursiveMutex::ScopedLock lock(&g_service_mutex);
  if (g_state != kNone) return g_service.load(std::memory_order_acquire);  // null while creating or after
  g_state = kCreating;
  auto* service = new ThreadPoolService();
  g_service.store(service, std::memory_order_release);
  g_state = kAlive;
  return service;
}

namespace Detail {

void SetServiceOverride(Service* service) { g_override.store(service, std::memory_order_release); }

void DestroyService(bool allow_recreation) {
  ThreadPoolService* service;
  {
    Common::RecursiveMutex::ScopedLock lock(&g_service_mutex);
    service = g_state == kAlive ? static_cast<ThreadPoolService*>(g_service.load(std::memory_order_acquire)) : nullptr;
    g_state = allow_recreation ? kNone : kDestroyed;
  }
  if (service == nullptr) return;
  // Still reachable while its registries shut down: work submitted meanwhile is refused. Then it
  // is unpublished before its members go.
  service->Shutdown();
  g_service.store(nullptr, std::memory_order_release);
  delete service;
}

}  // namespace Detail
}  // namespace Async
