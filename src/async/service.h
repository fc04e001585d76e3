// The execution service interface: every piece of work that the job framework moves to another
// thread, every completion it hands to another thread and every look-up of its process-wide
// run-time services goes through Async::Service::Instance().
#ifndef VELRUN_ASYNC_SERVICE_H_
#define VELRUN_ASYNC_SERVICE_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "common/error.h"
#include "common/types.h"

namespace Async {

class ActionHandler;
class Job;
class TimeoutService;
class ExecutionService;
class StackService;
class SynchronizationCallbackStorage;
class MetronomeProvider;

// Synchronous work run to its end on a worker thread. Cancel asks a running Run to finish early and
// may be called from any thread.
class Work : public Common::NonCopyable {
 public:
  virtual Common::Error Run() = 0;
  virtual void Cancel() = 0;
};

// Work that runs a function and always succeeds; Cancel does nothing.
class SilentWorkAdaptor : public Work {
 public:
  explicit SilentWorkAdaptor(std::function<void()> run) : run_(std::move(run)) {}
  Common::Error Run() override {
    run_();
    return Common::Error();
  }
  void Cancel() override {}

 private:
  std::function<void()> run_;
};

// A snapshot of per-thread state, applied around work and completions on other threads.
class ThreadEnvironment : public Common::NonCopyable {
 public:
  virtual void Apply() = 0;    // make this snapshot the calling thread's state
  virtual void Revoke() = 0;   // undo Apply
  virtual void Restore() = 0;  // re-apply a snapshot taken before an Apply
  // A new snapshot of the same kinds, taken from the calling thread.
  virtual std::shared_ptr<ThreadEnvironment> Clone() = 0;
};

class ThreadEnvironmentAccessor : public Common::NonCopyable {
 public:
  // Empty when there is no per-thread state to carry (ThreadEnvironmentScope then does nothing).
  virtual std::shared_ptr<ThreadEnvironment> Capture() = 0;
};

class ThreadEnvironmentRegistry : public Common::NonCopyable {
 public:
  virtual void Register(std::unique_ptr<ThreadEnvironmentAccessor> accessor) = 0;
};

class ServiceObserver : public Common::NonCopyable {
 public:
  virtual void OnNotification(uint32_t value) = 0;
  virtual void OnConcurrencyMaximum(uint32_t running_tasks) = 0;
};

// The service events dispatcher.
class ObserverRegistry : public Common::NonCopyable {
 public:
  virtual void AddObserver(std::shared_ptr<ServiceObserver> observer) = 0;
  virtual void RemoveObserver(ServiceObserver* observer) = 0;
  virtual bool HasObservers() = 0;
  virtual ServiceObserver& AsObserver() = 0;
};

class Service : public Common::NonCopyable {
 public:
  // The process-wide service, created by the first call; null while it is being created (a call
  // from inside its construction) and after it has been destroyed.
  static Service* Instance();

  // Runs work.Run() on a worker thread and reports its result to `handler`. The caller keeps `work`
  // alive until the handler has been called.
  virtual std::shared_ptr<Job> RunTask(Work& work, ActionHandler& handler) = 0;
  virtual void RegisterThreadEnvironment(std::unique_ptr<ThreadEnvironmentAccessor> accessor) = 0;
  virtual std::shared_ptr<ThreadEnvironment> CaptureThreadEnvironment() = 0;
  virtual ThreadEnvironmentAccessor& GetThreadEnvironmentAccessor() = 0;
  // Calls handler.OnCompletion(result) on a worker thread inside `environment`.
  virtual void DeliverCompletion(ActionHandler& handler, Common::Error result,
                                 std::shared_ptr<ThreadEnvironment> environment) = 0;
  virtual TimeoutService& GetTimeoutService() = 0;
  virtual ExecutionService& GetExecutionService() = 0;
  virtual StackService& GetStackService() = 0;
  virtual ObserverRegistry& GetObserverRegistry() = 0;
  virtual SynchronizationCallbackStorage& GetSynchronizationCallbackStorage() = 0;
  virtual MetronomeProvider& GetMetronomeProvider() = 0;
};

namespace Detail {

// For tests: makes Service::Instance() answer `service` until it is called again with null.
void SetServiceOverride(Service* service);

// Tears the process-wide service down (the runtime's shutdown path and tests call it; a process
// that exits without it leaves the service's threads to the exit). Instance() answers null from
// its start; calls through a pointer taken before reach a stopped service that refuses new work
// with 0xF9000A. Running work is cancelled and waited for, then the calls still inside, and then
// the service is destroyed. Instance() makes a new service afterwards when `allow_recreation`
// (tests). A second call while one runs returns at once.
void DestroyService(bool allow_recreation = false);

}  // namespace Detail

}  // namespace Async

#endif  // VELRUN_ASYNC_SERVICE_H_
