// The process-wide execution service's own parts: the work and delivery pools, the service job
// pool, the execution and time-out services, the metronomes and the environment registry. The
// published service (service.cpp) owns one and tears it down in two phases.
#ifndef VELRUN_ASYNC_THREAD_POOL_SERVICE_H_
#define VELRUN_ASYNC_THREAD_POOL_SERVICE_H_

#include <list>
#include <memory>
#include <vector>

#include "async/execution_service.h"
#include "async/job_pool.h"
#include "async/metronome.h"
#include "async/service.h"
#include "async/stack.h"
#include "async/task_pool.h"
#include "async/timeout_service.h"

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
  std::vector<std::shared_ptr<ThreadEnvironmentAccessor>> accessors_;
};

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

class ThreadPoolService : public Service {
 public:
  ThreadPoolService();
  ~ThreadPoolService() override;

  // Everything started through the execution service and the work pool is cancelled and waited
  // for; pending delays end with 0xF9000A. Afterwards these refuse new work with 0xF9000A.
  void FirstPhase();
  // The service job pool and the delivery pool shut down; the metronomes stop. Runs once.
  void SecondPhase();

  std::shared_ptr<Job> RunTask(Work& work, ActionHandler& handler) override;
  void RegisterThreadEnvironment(std::unique_ptr<ThreadEnvironmentAccessor> accessor) override {
    environments_.Register(std::move(accessor));
  }
  std::shared_ptr<ThreadEnvironment> CaptureThreadEnvironment() override { return environments_.Capture(); }
  ThreadEnvironmentAccessor& GetThreadEnvironmentAccessor() override { return environments_; }
  void DeliverCompletion(ActionHandler& handler, Common::Error result,
                         std::shared_ptr<ThreadEnvironment> environment) override;
  TimeoutService& GetTimeoutService() override { return timeouts_; }
  ExecutionService& GetExecutionService() override { return execution_; }
  StackService& GetStackService() override { return stacks_; }
  ObserverRegistry& GetObserverRegistry() override { return dispatcher_; }
  // The process-wide storage: a callback scope may outlive the service.
  SynchronizationCallbackStorage& GetSynchronizationCallbackStorage() override;
  MetronomeProvider& GetMetronomeProvider() override { return metronomes_; }

 private:
  bool first_phase_pending_ = true;
  bool second_phase_pending_ = true;
  SystemThreadPool system_;
  DebugTracingHandler job_pool_handler_;
  JobPool job_pool_;
  CompositeThreadEnvironmentRegistry environments_;
  StackService stacks_;
  ServiceEventsDispatcher dispatcher_;
  ThreadPool work_pool_;
  ThreadPool delivery_pool_;
  ExecutionService execution_;
  TimeoutService timeouts_;
  TwoPhaseMetronomeProvider metronomes_;
};

}  // namespace Detail
}  // namespace Async

#endif  // VELRUN_ASYNC_THREAD_POOL_SERVICE_H_
