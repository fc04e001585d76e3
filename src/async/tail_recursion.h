// The tail-recursion controller: runs an object's processing so that continuations that become
// ready on the processing thread itself are picked up by one loop instead of deepening the stack,
// and hands a pending continuation to a worker thread when that thread is about to block or when
// one pass of the loop stays busy through a tick of the fork metronome. The metronome is armed once
// per loop (a chain of passes), not once per continuation.
#ifndef VELRUN_ASYNC_TAIL_RECURSION_H_
#define VELRUN_ASYNC_TAIL_RECURSION_H_

#include <cstdint>
#include <memory>
#include <thread>

#include "async/sync_fork.h"
#include "common/sync.h"

namespace Async {

class TailRecursionController : public Common::NonCopyable {
 public:
  // Requests processing and runs it now, unless the calling thread is already inside this
  // controller's processing loop (then the loop picks the request up; returns false).
  bool Continue();

 protected:
  // Keeps the owning object alive while a loop runs.
  virtual std::shared_ptr<void> GetKeepAlive() = 0;
  virtual void Process() = 0;

 private:
  // Lives for one pass of the processing loop: moves the pending request to a worker when the
  // thread announces a wait or the armed metronome ticks.
  class ProcessingDetachment : public SynchronizationFork {
   public:
    explicit ProcessingDetachment(TailRecursionController& controller) : controller_(controller) {}
    ~ProcessingDetachment() override;
    // The metronome's tick, as a listener of its own would take it: forks pending work unless held.
    void Tick() { OnTick(); }

   protected:
    bool IsWorkPending() override;
    std::unique_ptr<Work> MakeWork() override;

   private:
    TailRecursionController& controller_;
  };

  // Listens to the fork metronome for one processing loop; see tail_recursion.cpp.
  class ChainWatch;

  void ProcessingLoop();
  // Takes the request for the calling thread; on failure with `release`, gives up the ownership
  // that the calling thread still has.
  bool TryEnter(ProcessingDetachment* detachment, ChainWatch* watch, bool release);

  Common::CriticalSection lock_;
  bool requested_ = true;
  std::thread::id owner_;
  ProcessingDetachment* detachment_ = nullptr;  // of the pass running now
  ChainWatch* watch_ = nullptr;                 // of the loop that owns the processing
  uint64_t passes_ = 0;                         // passes begun, by any loop
};

}  // namespace Async

#endif  // VELRUN_ASYNC_TAIL_RECURSION_H_
