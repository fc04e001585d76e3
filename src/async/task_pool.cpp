#include "async/task_pool.h"

#include "async/errors.h"
#include "async/operation_description.h"
#include "async/sync_callback.h"
#include "common/message_catalogue.h"

namespace Async {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("async/task_pool.cpp");

// Bit (from + 3 * to) allows a transition: idle -> started (3), idle -> cancelled (6),
// started -> cancelled (7).
constexpr uint8_t kAllowedTransitions = 0xC8;

// Exceptions of a task's run: 0xF9000B.
OperationDescription& WorkDescription() {
  static const TextDescription::Texts texts = [] {
    TextDescription::Texts t;
    t.error = Common::MessageCatalogue::Wide(Common::Msg::AsyncWorkException);
    t.std_exception = Common::MessageCatalogue::Wide(Common::Msg::AsyncWorkStdException);
    t.unknown = Common::MessageCatalogue::Wide(Common::Msg::AsyncWorkUnknownException);
    return t;
  }();
  static TextDescription description(VELRUN_TAG(1), kErrorWorkException, texts);
  return description;
}

// One task's run on one worker thread.
class TaskExecutionJob : public BaseJob, public CancellationControl {
 public:
  TaskExecutionJob(std::shared_ptr<ThreadTask> task, std::shared_ptr<ThreadEnvironment> environment,
                   ActionHandler& handler, Detail::StackService& stacks)
      : task_(task), weak_task_(task), environment_(std::move(environment)), handler_(handler), stacks_(stacks),
        stack_(stacks.Capture()) {}

  void Cancel() override { CancellationControl::Cancel(); }

  void StartOnWorker(const std::shared_ptr<TaskExecutionJob>& self, SystemThreadPool& system) {
    self_ = self;
    try {
      thread_ = system.Start(&TaskExecutionJob::WorkerEntry, this);
    } catch (...) {
      self_.reset();
      throw;
    }
  }

 protected:
  void OnStart() override {
    std::shared_ptr<ThreadTask> task = std::move(task_);  // only the weak reference stays
    const Common::Error result = InvokeDescribedVoid([&] { Run(*task); }, WorkDescription());
    handler_.OnCompletion(result);
  }
  void OnCancelStarted() override {
    if (std::shared_ptr<ThreadTask> task = weak_task_.lock()) task->Cancel();
  }
  void OnCancelIdle() override { handler_.OnCompletion(MakeCancelledError(VELRUN_TAG(2))); }

 private:
  static int32_t WorkerEntry(void* argument) {
    auto* job = static_cast<TaskExecutionJob*>(argument);
    std::shared_ptr<TaskExecutionJob> self = std::move(job->self_);  // dropped when the entry returns
    job->CancellationControl::Start();
    return 0;
  }

  void Run(ThreadTask& task) {
    struct StackScope {
      Detail::StackService& stacks;
      StackScope(Detail::StackService& s, Stack* stack) : stacks(s) { stacks.SetCurrentStack(stack); }
      ~StackScope() { stacks.ClearCurrentStack(); }
    } stack_scope(stacks_, stack_.get());
    ThreadEnvironmentScope environment(environment_);
    task.Run();
  }

  std::shared_ptr<ThreadTask> task_;
  std::weak_ptr<ThreadTask> weak_task_;
  std::shared_ptr<ThreadEnvironment> environment_;
  ActionHandler& handler_;
  Detail::StackService& stacks_;
  std::shared_ptr<Stack> stack_;
  std::shared_ptr<TaskExecutionJob> self_;
  Common::ThreadAccessorPtr thread_;
};

class PerformInSystemPool : public Action {
 public:
  PerformInSystemPool(std::shared_ptr<ThreadTask> task, std::shared_ptr<ThreadEnvironment> environment,
                      SystemThreadPool& system, Detail::StackService& stacks)
      : task_(std::move(task)), environment_(std::move(environment)), system_(system), stacks_(stacks) {}

  std::shared_ptr<Job> Execute(ActionHandler& handler) override {
    auto job = std::make_shared<TaskExecutionJob>(task_, environment_, handler, stacks_);
    job->StartOnWorker(job, system_);
    return job;
  }

 private:
  std::shared_ptr<ThreadTask> task_;
  std::shared_ptr<ThreadEnvironment> environment_;
  SystemThreadPool& system_;
  Detail::StackService& stacks_;
};

class PerformInThreadPool : public Action {
 public:
  PerformInThreadPool(std::shared_ptr<ThreadTask> task, std::shared_ptr<ThreadEnvironment> environment,
                      Detail::ThreadPool& pool)
      : task_(std::move(task)), environment_(std::move(environment)), pool_(pool) {}

  std::shared_ptr<Job> Execute(ActionHandler& handler) override {
    return pool_.ExecuteInEnvironment(task_, environment_, handler);
  }

 private:
  std::shared_ptr<ThreadTask> task_;
  std::shared_ptr<ThreadEnvironment> environment_;
  Detail::ThreadPool& pool_;
};

// Completes a finished task's handler inside the environment captured at submission.
class CompletionBridge : public JobRegistry<Detail::CompletionRecord>::CompletionHandler {
 public:
  void OnCompletion(const Common::Error& result, Detail::CompletionRecord& record) override {
    ThreadEnvironmentScope scope(record.environment);
    record.handler->OnCompletion(result);
  }
};

CompletionBridge g_completion_bridge;

}  // namespace

// CancellationControl

bool CancellationControl::Move(int32_t from, int32_t to) {
  if (((kAllowedTransitions >> (from + 3 * to)) & 1) == 0) return false;
  return state_.compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

void CancellationControl::Start() {
  for (;;) {
    if (state_.load(std::memory_order_acquire) != kIdle) return;
    if (Move(kIdle, kStarted)) {
      OnStart();
      return;
    }
  }
}

void CancellationControl::Cancel() {
  for (;;) {
    switch (state_.load(std::memory_order_acquire)) {
      case kIdle:
        if (Move(kIdle, kCancelled)) {
          OnCancelIdle();
          return;
        }
        break;
      case kStarted:
        if (Move(kStarted, kCancelled)) {
          OnCancelStarted();
          return;
        }
        break;
      default:
        return;
    }
  }
}

// SystemThreadPool

Common::ThreadAccessorPtr SystemThreadPool::Start(Common::ThreadFunction callback, void* data) {
  return pool_.Start(callback, data, Common::kPriorityNormal);
}

namespace Detail {

// Counts the tasks running together and reports each new maximum.
class ThreadPool::ConcurrencyTracker : public ThreadTask {
 public:
  ConcurrencyTracker(ThreadPool& pool, std::shared_ptr<ThreadTask> inner) : pool_(pool), inner_(std::move(inner)) {}

  void Run() override {
    const uint32_t n = pool_.running_.fetch_add(1, std::memory_order_acq_rel) + 1;
    uint32_t highest = pool_.highest_.load(std::memory_order_relaxed);
    while (n > highest) {
      if (pool_.highest_.compare_exchange_weak(highest, n, std::memory_order_acq_rel)) {
        pool_.observers_.AsObserver().OnConcurrencyMaximum(n);
        break;
      }
    }
    struct Leave {
      std::atomic<uint32_t>& running;
      ~Leave() { running.fetch_sub(1, std::memory_order_acq_rel); }
    } leave{pool_.running_};
    inner_->Run();
  }
  void Cancel() override { inner_->Cancel(); }

 private:
  ThreadPool& pool_;
  std::shared_ptr<ThreadTask> inner_;
};

ThreadPool::ThreadPool(SystemThreadPool& system, ThreadEnvironmentAccessor& accessor, StackService& stacks,
                       ObserverRegistry& observers)
    : system_(system),
      entity_(VELRUN_TAG(3), Common::CatalogueText(Common::Msg::AsyncThreadPoolEntity)),
      registry_(entity_),
      accessor_(accessor),
      stacks_(stacks),
      observers_(observers) {}

ThreadPool::~ThreadPool() { registry_.ShutdownAndWait(); }

std::shared_ptr<Job> ThreadPool::Execute(std::shared_ptr<ThreadTask> task, ActionHandler& handler) {
  return ExecuteInEnvironment(std::move(task), accessor_.Capture(), handler);
}

std::shared_ptr<Job> ThreadPool::ExecuteInEnvironment(std::shared_ptr<ThreadTask> task,
                                                      std::shared_ptr<ThreadEnvironment> environment,
                                                      ActionHandler& handler) {
  if (observers_.HasObservers()) task = std::make_shared<ConcurrencyTracker>(*this, std::move(task));
  PerformInSystemPool action(std::move(task), std::move(environment), system_, stacks_);
  CompletionRecord record{&handler, accessor_.Capture()};
  return registry_.Execute(action, std::move(record), g_completion_bridge);
}

std::unique_ptr<Action> ThreadPool::MakeAction(std::shared_ptr<ThreadTask> task,
                                               std::shared_ptr<ThreadEnvironment> environment) {
  return std::make_unique<PerformInThreadPool>(std::move(task), std::move(environment), *this);
}

}  // namespace Detail
}  // namespace Async
