// Metronomes: periodic tick sources whose listeners are jobs. A waiter completes at the second tick
// after it registered, so it waits at least one full period and less than two.
#ifndef VELRUN_ASYNC_METRONOME_H_
#define VELRUN_ASYNC_METRONOME_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "async/action.h"
#include "common/sync.h"
#include "common/thread.h"

namespace Async {

class Metronome : public Common::NonCopyable {
 public:
  // The job completes `handler` with success at a tick, or with 0xF90002 when cancelled.
  virtual std::shared_ptr<Job> WaitTick(ActionHandler& handler) = 0;
};

class MetronomeProvider : public Common::NonCopyable {
 public:
  // One shared metronome per period; the reference stays valid until the provider is destroyed.
  virtual Metronome& GetMetronome(uint32_t period_ms) = 0;
};

namespace Detail {

// The waiters of a two-phase metronome: incoming, next and due lists, rotated at each tick.
class TwoPhaseWaitList {
 public:
  class WaitTickJob : public BaseJob {
   public:
    explicit WaitTickJob(ActionHandler& handler) : handler_(&handler) {}
    void Cancel() override;
    // Completes the handler with success unless a cancel came first.
    void Tick();

   private:
    std::atomic<ActionHandler*> handler_;
  };

  // Lists a waiter; once the list is closed the waiter is cancelled at once instead.
  std::shared_ptr<Job> Add(ActionHandler& handler);
  // Rotates the lists and completes the due waiters (outside the lock, on the calling thread).
  void Tick();
  // Closes the list and cancels every listed waiter: due, next, then incoming.
  void CancelAll();

 private:
  Common::CriticalSection lock_;
  bool closed_ = false;
  std::vector<std::shared_ptr<WaitTickJob>> due_;
  std::vector<std::shared_ptr<WaitTickJob>> next_;
  std::vector<std::shared_ptr<WaitTickJob>> incoming_;
};

// A metronome with a thread of its own that ticks every period.
class TwoPhaseMetronome : public Metronome {
 public:
  // A metronome made stopped has no thread and cancels every waiter at once. A zero period is 1 ms.
  explicit TwoPhaseMetronome(uint32_t period_ms, bool stopped = false);
  ~TwoPhaseMetronome() override { Stop(); }

  std::shared_ptr<Job> WaitTick(ActionHandler& handler) override { return waiters_.Add(handler); }
  uint32_t GetPeriod() const { return period_ms_; }
  // Ends the thread, which cancels the waiters still listed; later waiters are cancelled at once.
  void Stop();

 private:
  static int32_t Run(void* self);
  void Loop();

  const uint32_t period_ms_;
  std::atomic<bool> stop_{false};
  Common::Event wake_{false, false};
  TwoPhaseWaitList waiters_;
  std::unique_ptr<Common::Thread> thread_;
};

class TwoPhaseMetronomeProvider : public MetronomeProvider {
 public:
  Metronome& GetMetronome(uint32_t period_ms) override;
  // Stops every metronome; the metronomes handed out later are stopped from the start.
  void Shutdown();

 private:
  Common::CriticalSection lock_;
  bool shut_down_ = false;
  std::map<uint32_t, std::shared_ptr<TwoPhaseMetronome>> metronomes_;
};

// A metronome that ticks when told to: for tests, and for callers that drive time themselves.
class ManualMetronome : public Metronome {
 public:
  ~ManualMetronome() override { waiters_.CancelAll(); }
  std::shared_ptr<Job> WaitTick(ActionHandler& handler) override { return waiters_.Add(handler); }
  void Tick() { waiters_.Tick(); }

 private:
  TwoPhaseWaitList waiters_;
};

}  // namespace Detail

// The period that the job framework's forks listen to.
constexpr uint32_t kForkMetronomePeriodMs = 60;

}  // namespace Async

#endif  // VELRUN_ASYNC_METRONOME_H_
