// Barriers start any number of actions side by side and give one job that completes when all of
// them have completed. The lazy barrier stops at the first failure (cancelling the others and
// reporting it); the full barrier runs everything to the end and hands every result to an
// accumulator, reporting only whether the barrier itself was cancelled.
#ifndef VELRUN_ASYNC_BARRIER_H_
#define VELRUN_ASYNC_BARRIER_H_

#include <memory>

#include "async/action.h"
#include "common/sync.h"

namespace Async {

namespace Detail {
class BarrierJobBase;
class BarrierActionHandler;
}  // namespace Detail

class LazyBarrier : public Common::NonCopyable {
 public:
  // A place for one action under the barrier job, taken before the action starts: a Wait or Close
  // that takes the job in between waits for that action too. Dropped unstarted, it gives the
  // place back.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept = default;
    Slot& operator=(Slot&& other) noexcept;
    ~Slot();

   private:
    friend class LazyBarrier;
    void GiveBack();

    std::shared_ptr<Detail::BarrierActionHandler> handler_;
  };

  LazyBarrier() = default;
  // With a barrier job: closes it synchronously (cancels the running actions and waits for them).
  ~LazyBarrier() override;

  // Starts `action` under the barrier job (made on first use). Returns the recorded result: a
  // failure already recorded refuses the action and is returned. Start, Wait and Close may be
  // called from several threads.
  Common::Error Start(Action& action);
  Common::Error Start(std::unique_ptr<Action> action);
  // Reserves the place of the next action in `slot` (made on first use): success, or the
  // recorded failure that refuses it (the slot then stays empty).
  Common::Error Reserve(Slot& slot);
  // Starts `action` in the place reserved; returns the recorded result, as Start does.
  Common::Error Start(Slot slot, Action& action);
  Common::Error Start(Slot slot, std::unique_ptr<Action> action);
  // Takes the barrier job out; `handler` receives the recorded result when the last action ends.
  std::shared_ptr<Job> Wait(ActionHandler& handler);
  // Takes the barrier job out and cancels it; `handler` is completed when the last action ends.
  void Close(ActionHandler& handler);

 private:
  std::shared_ptr<Detail::BarrierJobBase> TakeJob();

  Common::CriticalSection lock_;
  std::shared_ptr<Detail::BarrierJobBase> job_;
};

// Receives each result of a full barrier.
class ResultAccumulator : public Common::NonCopyable {
 public:
  virtual void Accumulate(unsigned index, const Common::Error& result) = 0;
};

// Traces failures other than cancellations at error level.
class BarrierErrorTracer : public ResultAccumulator {
 public:
  void Accumulate(unsigned index, const Common::Error& result) override;
};

// The same at debug level.
class BarrierDebugTracer : public ResultAccumulator {
 public:
  void Accumulate(unsigned index, const Common::Error& result) override;
};

class FullBarrier : public Common::NonCopyable {
 public:
  explicit FullBarrier(ResultAccumulator& accumulator);

  void Start(Action& action);
  // Takes the barrier job out; `handler` receives success, or the cancellation when the job was
  // cancelled, once the last action has ended (success at once when none runs).
  std::shared_ptr<Job> Wait(ActionHandler& handler);
  void Reset();

 private:
  ResultAccumulator& accumulator_;
  Common::CriticalSection lock_;
  std::shared_ptr<Detail::BarrierJobBase> job_;
};

}  // namespace Async

#endif  // VELRUN_ASYNC_BARRIER_H_
