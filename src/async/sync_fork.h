// The synchronization fork moves pending work off a thread that is about to block or that has been
// busy through a metronome tick. Also the metronome listener it builds on, and the handler that
// delivers a completion inside the environment of the thread that made it.
#ifndef VELRUN_ASYNC_SYNC_FORK_H_
#define VELRUN_ASYNC_SYNC_FORK_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "async/action.h"
#include "async/job_control.h"
#include "async/service.h"
#include "async/sync_callback.h"
#include "common/sync.h"

namespace Async {

class Metronome;

// A reference-counted event that lets a listener be stopped safely.
class SharedEvent : public Common::NonCopyable {
 public:
  SharedEvent() : event_(false, false) {}
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  void Set() { event_.Set(); }
  void Wait() { event_.Wait(); }

 private:
  std::atomic<int32_t> refs_{1};
  Common::Event event_;
};

// Waits for one metronome tick, at most once in its life.
class MetronomeListener : public ActionHandler {
 public:
  // Starts the wait; false when this listener has listened (or been stopped) before.
  bool StartListening(Metronome& metronome);
  // Ends the wait: when it returns, no OnCompletion of this listener runs or will run.
  void StopListening();
  void OnCompletion(Common::Error result) override;

 protected:
  virtual void OnTick() = 0;

 private:
  enum : uintptr_t { kIdle = 0, kListening = 1, kStopRequested = 2, kFinished = 3 };

  JobControl control_;
  // kIdle .. kFinished, or the SharedEvent of a thread waiting for the end.
  std::atomic<uintptr_t> state_{kIdle};
};

// A synchronization callback that, when its thread announces a wait or its armed listener ticks,
// asks whether work is pending and runs that work on a worker thread.
class SynchronizationFork : public ScopedSynchronizationCallback, public MetronomeListener {
 public:
  // Always false: the announcement goes on down the chain.
  bool OnSynchronousWait(uint32_t value) override;

  uint32_t GetAnnouncementCount() const { return announcements_.load(std::memory_order_relaxed); }
  uint32_t GetForkCount() const { return forks_.load(std::memory_order_relaxed); }

 protected:
  virtual bool IsWorkPending() = 0;
  virtual std::unique_ptr<Work> MakeWork() = 0;
  void OnTick() override { NotifySelf(0); }

 private:
  std::atomic<uint32_t> announcements_{0};
  std::atomic<uint32_t> forks_{0};
};

// Runs `work` on a worker thread through the execution service and owns it until it ends. False,
// with `work` left as it was, when the service does not exist.
bool ForkWork(std::unique_ptr<Work>& work);

// Delivers a completion inside the thread environment captured when it was made.
class EnvironmentPreservingHandler : public ActionHandler {
 public:
  explicit EnvironmentPreservingHandler(ActionHandler& handler);
  EnvironmentPreservingHandler(ActionHandler& handler, std::shared_ptr<ThreadEnvironment> environment)
      : handler_(handler), environment_(std::move(environment)) {}
  void OnCompletion(Common::Error result) override;

 private:
  ActionHandler& handler_;
  std::shared_ptr<ThreadEnvironment> environment_;
};

}  // namespace Async

#endif  // VELRUN_ASYNC_SYNC_FORK_H_
