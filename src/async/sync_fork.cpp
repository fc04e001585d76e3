#include "async/sync_fork.h"

#include "async/errors.h"
#include "async/metronome.h"
#include "common/trace.h"

namespace Async {
namespace {

class WaitTickAction : public Action {
 public:
  explicit WaitTickAction(Metronome& metronome) : metronome_(metronome) {}
  std::shared_ptr<Job> Execute(ActionHandler& handler) override { return metronome_.WaitTick(handler); }

 private:
  Metronome& metronome_;
};

class RunTaskAction : public Action {
 public:
  RunTaskAction(Service& service, Work& work) : service_(service), work_(work) {}
  std::shared_ptr<Job> Execute(ActionHandler& handler) override { return service_.RunTask(work_, handler); }

 private:
  Service& service_;
  Work& work_;
};

void TraceUnlessCancelled(const Common::Error& result) {
  if (result && !IsCancelled(result)) Common::TraceError(Common::kTraceDebug, result);
}

// Owns forked work until the service reports its end.
class ForkJob : public ActionHandler {
 public:
  explicit ForkJob(std::unique_ptr<Work> work) : work_(std::move(work)) {}

  static void Start(Service& service, std::unique_ptr<Work> work) {
    auto job = std::make_shared<ForkJob>(std::move(work));
    job->self_ = job;
    RunTaskAction action(service, *job->work_);
    job->control_.Start(action, *job, nullptr);
  }

  void OnCompletion(Common::Error result) override {
    TraceUnlessCancelled(result);
    std::shared_ptr<ForkJob> self = std::move(self_);  // may be the last reference
  }

 private:
  std::unique_ptr<Work> work_;
  std::shared_ptr<ForkJob> self_;
  JobControl control_;
};

}  // namespace

// MetronomeListener

bool MetronomeListener::StartListening(Metronome& metronome) {
  uintptr_t expected = kIdle;
  if (!state_.compare_exchange_strong(expected, kListening, std::memory_order_acq_rel)) return false;
  WaitTickAction action(metronome);
  control_.Start(action, *this, nullptr);
  return true;
}

void MetronomeListener::OnCompletion(Common::Error result) {
  if (!result) OnTick();
  const uintptr_t previous = state_.exchange(kFinished, std::memory_order_acq_rel);
  if (previous > kFinished) {
    auto* event = reinterpret_cast<SharedEvent*>(previous);
    event->AddRef();
    event->Set();
    event->Release();
  }
}

void MetronomeListener::StopListening() {
  if (state_.load(std::memory_order_acquire) == kIdle) return;
  control_.Cancel();
  if (state_.exchange(kStopRequested, std::memory_order_acq_rel) == kFinished) return;
  auto* event = new SharedEvent();
  if (state_.exchange(reinterpret_cast<uintptr_t>(event), std::memory_order_acq_rel) != kFinished) event->Wait();
  event->Release();
}

// SynchronizationFork

bool ForkWork(std::unique_ptr<Work>& work) {
  Service* service = Service::Instance();
  if (service == nullptr) return false;
  ForkJob::Start(*service, std::move(work));
  return true;
}

bool SynchronizationFork::OnSynchronousWait(uint32_t) {
  announcements_.fetch_add(1, std::memory_order_relaxed);
  if (!IsWorkPending()) return false;
  forks_.fetch_add(1, std::memory_order_relaxed);
  std::unique_ptr<Work> work = MakeWork();
  if (!work) return false;
  if (!ForkWork(work)) {
    // No service to hand it to: run it here, before the thread blocks.
    TraceUnlessCancelled(work->Run());
  }
  return false;
}

// EnvironmentPreservingHandler

EnvironmentPreservingHandler::EnvironmentPreservingHandler(ActionHandler& handler) : handler_(handler) {
  if (Service* service = Service::Instance()) environment_ = service->CaptureThreadEnvironment();
}

void EnvironmentPreservingHandler::OnCompletion(Common::Error result) {
  ThreadEnvironmentScope scope(environment_);
  handler_.OnCompletion(std::move(result));
}

}  // namespace Async
