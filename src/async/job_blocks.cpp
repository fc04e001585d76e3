#include "async/job_blocks.h"

#include <atomic>
#include <new>

#include "async/errors.h"
#include "async/gateway_job.h"
#include "async/life_cycle.h"
#include "async/operation_description.h"
#include "async/start_cancellation.h"
#include "async/tail_recursion.h"
#include "common/message_catalogue.h"

namespace Async {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("async/job_blocks.cpp");

std::atomic<int> g_life_cycle_failures{0};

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

class CyclicRunner : public BaseJob,
                     public ActionHandler,
                     public TailRecursionController,
                     public std::enable_shared_from_this<CyclicRunner> {
 public:
  CyclicRunner(std::shared_ptr<Action> action, ActionHandler& handler) : action_(std::move(action)), handler_(handler) {}

  // Keeps itself alive until the cycle has ended.
  void Start() {
    self_ = shared_from_this();
    Continue();
  }

  EntityDescription Describe() override {
    return EntityDescription(VELRUN_TAG(2), Common::MessageCatalogue::Wide(Common::Msg::AsyncCyclicRunnerJob));
  }
  void Cancel() override { control_.Cancel(); }

  void OnCompletion(Common::Error result) override {
    // Runs that complete at once loop inside the start of the job that holds this cycle, which has
    // no handle to forward a cancel to until that start returns: it is asked between the runs.
    if (result.IsEmpty() && IsStartCancelled()) result = MakeCancelledError(VELRUN_TAG(4));
    if (result.IsEmpty()) {
      Continue();  // on the starting thread, the running loop starts the next run
      return;
    }
    std::shared_ptr<CyclicRunner> last = std::move(self_);
    handler_.OnCompletion(std::move(result));
  }

 protected:
  std::shared_ptr<void> GetKeepAlive() override { return shared_from_this(); }
  void Process() override { control_.Start(*action_, *this, this); }

 private:
  const std::shared_ptr<Action> action_;
  ActionHandler& handler_;
  JobControl control_;
  std::shared_ptr<CyclicRunner> self_;
};

class CyclicRunAction : public Action {
 public:
  explicit CyclicRunAction(std::unique_ptr<Action> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Job> Execute(ActionHandler& handler) override { return RunCyclic(inner_, handler); }

 private:
  const std::shared_ptr<Action> inner_;
};

class RawActionWithCustomHandler : public Action {
 public:
  RawActionWithCustomHandler(std::unique_ptr<Action> inner, std::shared_ptr<DelegatingActionHandler> custom)
      : inner_(std::move(inner)), custom_(std::move(custom)) {}
  std::shared_ptr<Job> Execute(ActionHandler& handler) override {
    std::shared_ptr<DelegatingActionHandler> custom = custom_;
    custom->SetTarget(&handler);
    return AttachLifeCycle(inner_->Execute(*custom), custom);
  }

 private:
  const std::unique_ptr<Action> inner_;
  const std::shared_ptr<DelegatingActionHandler> custom_;
};

class SilentSynchronousActionAdapter : public SynchronousAction {
 public:
  explicit SilentSynchronousActionAdapter(std::function<void()> work) : work_(std::move(work)) {}

 protected:
  Common::Error DoWork() override {
    work_();
    return Common::Error();
  }

 private:
  std::function<void()> work_;
};

class VerboseSynchronousActionAdapter : public SynchronousAction {
 public:
  explicit VerboseSynchronousActionAdapter(std::function<Common::Error()> work) : work_(std::move(work)) {}

 protected:
  Common::Error DoWork() override { return work_(); }

 private:
  std::function<Common::Error()> work_;
};

}  // namespace

namespace Detail {

void SetLifeCycleFailures(int count) { g_life_cycle_failures.store(count); }

bool TakeLifeCycleFailure() {
  int n = g_life_cycle_failures.load(std::memory_order_relaxed);
  while (n > 0) {
    if (g_life_cycle_failures.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

}  // namespace Detail

void DelegatingActionHandler::OnCompletion(Common::Error result) {
  Common::Error processed;
  try {
    processed = ProcessResult(result);
  } catch (const Common::Error& e) {
    processed = e;
    processed.SetCause(result);
  } catch (const std::bad_alloc&) {
    processed = OutOfMemoryError();
    processed.SetCause(result);
  }
  if (target_ != nullptr) target_->OnCompletion(std::move(processed));
}

void OneStepJob::Start(Action& action, ActionHandler& handler) {
  handler_ = &handler;
  control_.Start(action, *this, this);
}

void OneStepJob::OnCompletion(Common::Error result) { handler_->OnCompletion(ProcessResult(result)); }

Common::Error OneStepJob::ProcessResult(const Common::Error& result) { return result ? result : Finish(); }

std::shared_ptr<Job> RunCyclic(std::shared_ptr<Action> action, ActionHandler& handler) {
  auto runner = std::make_shared<CyclicRunner>(std::move(action), handler);
  runner->Start();
  return runner;
}

std::unique_ptr<Action> MakeCyclicAction(std::unique_ptr<Action> action) {
  return std::make_unique<CyclicRunAction>(std::move(action));
}

std::unique_ptr<Action> MakeActionWithCustomHandler(std::unique_ptr<Action> action,
                                                    std::shared_ptr<DelegatingActionHandler> custom) {
  return std::make_unique<RawActionWithCustomHandler>(std::move(action), std::move(custom));
}

std::shared_ptr<Job> SynchronousAction::Execute(ActionHandler& handler) {
  return InvokeDescribedAndComplete([this] { return RunWithContext(); }, WorkDescription(), handler);
}

Common::Error SynchronousAction::RunWithContext() {
  Common::Error result = DoWork();
  return result ? ApplyContext(result) : result;
}

std::unique_ptr<Action> MakeSilentSynchronousAction(std::function<void()> work) {
  return std::make_unique<SilentSynchronousActionAdapter>(std::move(work));
}

std::unique_ptr<Action> MakeVerboseSynchronousAction(std::function<Common::Error()> work) {
  return std::make_unique<VerboseSynchronousActionAdapter>(std::move(work));
}

}  // namespace Async

namespace Async {
namespace Detail {

EntityDescription DescribeGatewayJob() {
  return EntityDescription(VELRUN_TAG(3), Common::MessageCatalogue::Wide(Common::Msg::AsyncGatewayJob));
}

}  // namespace Detail
}  // namespace Async
