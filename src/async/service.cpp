#include "async/service.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "async/execution_service.h"
#include "async/metronome.h"
#include "async/sync_callback.h"
#include "async/thread_pool_service.h"
#include "async/timeout_service.h"
#include "common/recursive_mutex.h"
#include "common/sync.h"

namespace Async {
namespace {

// Counts the calls inside the published service. A teardown closes the gate, so that later calls
// reach the stopped service, and waits until the calls that reached the live one have left.
class ServiceGate {
 public:
  Detail::ThreadPoolService* Enter() {
    ++t_depth;
    inside_.fetch_add(1, std::memory_order_seq_cst);
    return live_.load(std::memory_order_seq_cst);
  }

  void Leave() {
    --t_depth;
    if (inside_.fetch_sub(1, std::memory_order_seq_cst) == 1 && draining_.load(std::memory_order_seq_cst)) {
      std::lock_guard<std::mutex> lock(mutex_);
      left_.notify_all();
    }
  }

  void Open(Detail::ThreadPoolService* service) { live_.store(service, std::memory_order_seq_cst); }
  Detail::ThreadPoolService* Close() { return live_.exchange(nullptr, std::memory_order_seq_cst); }

  // Returns once no call is inside but those of the calling thread itself.
  void WaitUntilLeft() {
    const uint32_t own = t_depth;
    std::unique_lock<std::mutex> lock(mutex_);
    draining_.store(true, std::memory_order_seq_cst);
    left_.wait(lock, [&] { return inside_.load(std::memory_order_seq_cst) == own; });
    draining_.store(false, std::memory_order_seq_cst);
  }

 private:
  static thread_local uint32_t t_depth;

  std::atomic<Detail::ThreadPoolService*> live_{nullptr};
  std::atomic<uint32_t> inside_{0};
  std::atomic<bool> draining_{false};
  std::mutex mutex_;
  std::condition_variable left_;
};

thread_local uint32_t ServiceGate::t_depth = 0;

ServiceGate& Gate() {
  static auto* gate = new ServiceGate();
  return *gate;
}

// What a call reaches once the service has gone: a service shut down at its creation, whose
// registries refuse every request with 0xF9000A.
Detail::ThreadPoolService& StoppedService() {
  static Detail::ThreadPoolService* stopped = [] {
    auto* service = new Detail::ThreadPoolService();
    service->FirstPhase();
    service->SecondPhase();
    return service;
  }();
  return *stopped;
}

// One call into the service: the live service, or the stopped one.
class Call {
 public:
  Call() : live_(Gate().Enter()) {}
  ~Call() { Gate().Leave(); }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  bool IsLive() const { return live_ != nullptr; }
  Detail::ThreadPoolService* operator->() const { return live_ != nullptr ? live_ : &StoppedService(); }

 private:
  Detail::ThreadPoolService* const live_;
};

class GatedTimeoutService : public TimeoutService {
 public:
  std::shared_ptr<Job> Delay(uint32_t ms, ActionHandler& handler) override {
    Call call;
    return call->GetTimeoutService().Delay(ms, handler);
  }
  void Shutdown() override {
    Call call;
    call->GetTimeoutService().Shutdown();
  }
  std::unique_ptr<Action> MakeDelayAction(uint32_t ms) override {
    return std::make_unique<DelayAction>(*this, ms);
  }
  std::shared_ptr<Job> RunWithTimeout(Action& action, uint32_t ms, Common::Error timeout_result,
                                      ActionHandler& handler) override {
    Call call;
    return call->GetTimeoutService().RunWithTimeout(action, ms, std::move(timeout_result), handler);
  }

 private:
  class DelayAction : public Action {
   public:
    DelayAction(TimeoutService& service, uint32_t ms) : service_(service), ms_(ms) {}
    std::shared_ptr<Job> Execute(ActionHandler& handler) override { return service_.Delay(ms_, handler); }

   private:
    TimeoutService& service_;
    const uint32_t ms_;
  };
};

class GatedExecutionService : public ExecutionService {
 public:
  std::shared_ptr<Job> Execute(Action& action, std::shared_ptr<ActionHandler> handler) override {
    Call call;
    return call->GetExecutionService().Execute(action, std::move(handler));
  }
  std::shared_ptr<Job> Schedule(std::unique_ptr<Action> action, ActionHandler& handler) override {
    Call call;
    return call->GetExecutionService().Schedule(std::move(action), handler);
  }
  std::unique_ptr<Action> MakeDetached(std::unique_ptr<Action> action) override {
    return Detail::MakeDetachedAction(std::move(action), *this);
  }
};

class GatedStackService : public StackService {
 public:
  bool IsEnabled() override {
    Call call;
    return call->GetStackService().IsEnabled();
  }
  std::shared_ptr<Stack> Capture() override {
    Call call;
    return call->GetStackService().Capture();
  }
  Test::Stack::DebugTool* GetDebugTool() override {
    Call call;
    return call->GetStackService().GetDebugTool();
  }
};

// Observers of a service that has gone are not kept.
class GatedObserverRegistry : public ObserverRegistry, public ServiceObserver {
 public:
  void AddObserver(std::shared_ptr<ServiceObserver> observer) override {
    Call call;
    if (call.IsLive()) call->GetObserverRegistry().AddObserver(std::move(observer));
  }
  void RemoveObserver(ServiceObserver* observer) override {
    Call call;
    if (call.IsLive()) call->GetObserverRegistry().RemoveObserver(observer);
  }
  bool HasObservers() override {
    Call call;
    return call.IsLive() && call->GetObserverRegistry().HasObservers();
  }
  ServiceObserver& AsObserver() override { return *this; }
  void OnNotification(uint32_t value) override {
    Call call;
    if (call.IsLive()) call->GetObserverRegistry().AsObserver().OnNotification(value);
  }
  void OnConcurrencyMaximum(uint32_t running_tasks) override {
    Call call;
    if (call.IsLive()) call->GetObserverRegistry().AsObserver().OnConcurrencyMaximum(running_tasks);
  }
};

class GatedMetronome : public Metronome {
 public:
  explicit GatedMetronome(uint32_t period_ms) : period_ms_(period_ms) {}
  std::shared_ptr<Job> WaitTick(ActionHandler& handler) override {
    Call call;
    return call->GetMetronomeProvider().GetMetronome(period_ms_).WaitTick(handler);
  }

 private:
  const uint32_t period_ms_;
};

// Its metronomes are kept for the process: a listener may hold one across a teardown.
class GatedMetronomeProvider : public MetronomeProvider {
 public:
  Metronome& GetMetronome(uint32_t period_ms) override {
    Common::CriticalSection::ScopedLock lock(&lock_);
    std::unique_ptr<GatedMetronome>& slot = metronomes_[period_ms];
    if (!slot) slot = std::make_unique<GatedMetronome>(period_ms);
    return *slot;
  }

 private:
  Common::CriticalSection lock_;
  std::map<uint32_t, std::unique_ptr<GatedMetronome>> metronomes_;
};

// The object that Instance() hands out. It stays for the process, so that a thread that took it
// just before a teardown still calls into a live object; every call and every service it hands
// out reaches the live service through the gate, or the stopped one once the service has gone.
class PublishedService : public Service, public ThreadEnvironmentAccessor {
 public:
  std::shared_ptr<Job> RunTask(Work& work, ActionHandler& handler) override {
    Call call;
    return call->RunTask(work, handler);
  }
  void RegisterThreadEnvironment(std::unique_ptr<ThreadEnvironmentAccessor> accessor) override {
    Call call;
    if (call.IsLive()) call->RegisterThreadEnvironment(std::move(accessor));
  }
  std::shared_ptr<ThreadEnvironment> CaptureThreadEnvironment() override {
    Call call;
    return call->CaptureThreadEnvironment();
  }
  ThreadEnvironmentAccessor& GetThreadEnvironmentAccessor() override { return *this; }
  std::shared_ptr<ThreadEnvironment> Capture() override { return CaptureThreadEnvironment(); }
  void DeliverCompletion(ActionHandler& handler, Common::Error result,
                         std::shared_ptr<ThreadEnvironment> environment) override {
    Call call;
    call->DeliverCompletion(handler, std::move(result), std::move(environment));
  }
  TimeoutService& GetTimeoutService() override { return timeouts_; }
  ExecutionService& GetExecutionService() override { return execution_; }
  StackService& GetStackService() override { return stacks_; }
  ObserverRegistry& GetObserverRegistry() override { return observers_; }
  SynchronizationCallbackStorage& GetSynchronizationCallbackStorage() override {
    return Detail::DefaultSynchronizationCallbackStorage();
  }
  MetronomeProvider& GetMetronomeProvider() override { return metronomes_; }

 private:
  GatedTimeoutService timeouts_;
  GatedExecutionService execution_;
  GatedStackService stacks_;
  GatedObserverRegistry observers_;
  GatedMetronomeProvider metronomes_;
};

PublishedService& Published() {
  static auto* service = new PublishedService();
  return *service;
}

std::atomic<Service*> g_override{nullptr};
std::atomic<Service*> g_service{nullptr};
Common::RecursiveMutex g_service_mutex;
enum ServiceState { kNone, kCreating, kAlive, kDestroying, kDestroyed };
ServiceState g_state = kNone;  // guarded by g_service_mutex

}  // namespace

Service* Service::Instance() {
  if (Service* service = g_override.load(std::memory_order_acquire)) return service;
  if (Service* service = g_service.load(std::memory_order_acquire)) return service;
  Common::RecursiveMutex::ScopedLock lock(&g_service_mutex);
  if (g_state != kNone) return g_service.load(std::memory_order_acquire);  // null unless alive
  g_state = kCreating;
  Gate().Open(new Detail::ThreadPoolService());
  g_service.store(&Published(), std::memory_order_release);
  g_state = kAlive;
  return g_service.load(std::memory_order_acquire);
}

namespace Detail {

void SetServiceOverride(Service* service) { g_override.store(service, std::memory_order_release); }

void DestroyService(bool allow_recreation) {
  ThreadPoolService* service = nullptr;
  {
    Common::RecursiveMutex::ScopedLock lock(&g_service_mutex);
    if (g_state == kCreating || g_state == kDestroying) return;
    if (g_state == kAlive) {
      g_state = kDestroying;
      g_service.store(nullptr, std::memory_order_release);  // Instance() answers null from here on
      service = Gate().Close();                            // later calls reach the stopped service
    } else {
      g_state = allow_recreation ? kNone : kDestroyed;
    }
  }
  if (service == nullptr) return;
  // Running work is cancelled and waited for, and the registries refuse new work with 0xF9000A;
  // then the calls still inside leave before the service goes.
  service->FirstPhase();
  Gate().WaitUntilLeft();
  service->SecondPhase();
  delete service;
  Common::RecursiveMutex::ScopedLock lock(&g_service_mutex);
  g_state = allow_recreation ? kNone : kDestroyed;
}

}  // namespace Detail
}  // namespace Async
