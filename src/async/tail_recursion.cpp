#include "async/tail_recursion.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "async/metronome.h"

namespace Async {

// The fork metronome of one processing loop. Armed at the loop's first request (not at every
// continuation), it checks at each tick whether the pass that was running at its arming (or at its
// last look) is still running with a request pending: then that pass has stayed busy through a
// full period, and the pass's detachment forks the request, as a listener armed with the request
// would. Either way it looks again at the next tick, until the loop ends: the loop may take the
// processing back after a worker took a request, and a fork may not happen (the thread holds its
// callbacks, or the work could not be handed over). So a pass that turns busy later in a long
// chain is handed over after one to four periods instead of one to two.
class TailRecursionController::ChainWatch {
 public:
  explicit ChainWatch(TailRecursionController& controller) : controller_(controller) {}
  ~ChainWatch() { Stop(); }

  // The loop's thread alone asks and arms.
  bool IsArmed() const { return armed_; }
  // At the loop's first request; `pass` is the pass running.
  void Arm(Metronome& metronome, uint64_t pass) {
    armed_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    metronome_ = &metronome;
    pass_ = pass;
    current_ = std::make_unique<Listener>(*this);
    StartCurrent();
  }

 private:
  class Listener final : public MetronomeListener {
   public:
    explicit Listener(ChainWatch& watch) : watch_(watch) {}

   protected:
    void OnTick() override { watch_.OnTick(); }

   private:
    ChainWatch& watch_;
  };

  // Under mutex_, after current_ ticked: forks a pass that stayed busy and notes the pass running.
  void LookAtPass() {
    Common::CriticalSection::ScopedLock lock_controller(&controller_.lock_);
    if (controller_.watch_ == this && controller_.requested_ && controller_.passes_ == pass_ &&
        controller_.detachment_ != nullptr) {
      controller_.detachment_->Tick();  // under the lock: the pass cannot end meanwhile
    }
    pass_ = controller_.passes_;
  }

  // Under mutex_: the listener that ticked (its tick may be running now) is kept until the next one
  // ticks, and a new one listens. Returns the one before, to be stopped outside the mutex.
  std::unique_ptr<Listener> Listen() {
    std::unique_ptr<Listener> oldest = std::move(previous_);
    previous_ = std::move(current_);
    current_ = std::make_unique<Listener>(*this);
    StartCurrent();
    return oldest;
  }

  // Under mutex_: starts current_. The metronome may tick before the start returns; that tick comes
  // back on this thread, which holds mutex_, so it is only noted there and handled here. The
  // listeners it passes over may have ticks running on other threads: they are stopped by Stop.
  void StartCurrent() {
    for (;;) {
      starting_.store(std::this_thread::get_id(), std::memory_order_relaxed);
      current_->StartListening(*metronome_);
      starting_.store(std::thread::id(), std::memory_order_relaxed);
      if (!tick_during_start_) return;
      tick_during_start_ = false;
      LookAtPass();
      if (previous_) spent_.push_back(std::move(previous_));
      previous_ = std::move(current_);
      current_ = std::make_unique<Listener>(*this);
    }
  }

  void OnTick() {
    if (starting_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
      tick_during_start_ = true;  // inside StartCurrent, which holds mutex_
      return;
    }
    std::unique_ptr<Listener> retired;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return;
      LookAtPass();
      retired = Listen();
    }
    if (retired) retired->StopListening();  // its tick ended before this one began
  }

  // On the loop's thread, at its end: no tick runs afterwards.
  void Stop() {
    if (armed_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
      }
      current_->StopListening();
      if (previous_) previous_->StopListening();
      for (auto& spent : spent_) spent->StopListening();
    }
    Common::CriticalSection::ScopedLock lock(&controller_.lock_);
    if (controller_.watch_ == this) controller_.watch_ = nullptr;
  }

  TailRecursionController& controller_;
  bool armed_ = false;  // the loop's thread alone
  std::mutex mutex_;
  bool stopped_ = false;
  Metronome* metronome_ = nullptr;
  uint64_t pass_ = 0;
  std::unique_ptr<Listener> current_;
  std::unique_ptr<Listener> previous_;
  std::vector<std::unique_ptr<Listener>> spent_;  // passed over by ticks that came during a start
  std::atomic<std::thread::id> starting_{};         // the thread inside StartCurrent
  bool tick_during_start_ = false;                  // that thread's, under mutex_
};

TailRecursionController::ProcessingDetachment::~ProcessingDetachment() {
  {
    Common::CriticalSection::ScopedLock lock(&controller_.lock_);
    if (controller_.detachment_ == this) controller_.detachment_ = nullptr;
  }
  // Outside the lock: a tick being handled asks IsWorkPending, which takes it.
  StopListening();
}

bool TailRecursionController::ProcessingDetachment::IsWorkPending() {
  Common::CriticalSection::ScopedLock lock(&controller_.lock_);
  return controller_.requested_;
}

std::unique_ptr<Work> TailRecursionController::ProcessingDetachment::MakeWork() {
  TailRecursionController* controller = &controller_;
  std::shared_ptr<void> keep = controller->GetKeepAlive();
  return std::make_unique<SilentWorkAdaptor>([controller, keep] { controller->ProcessingLoop(); });
}

bool TailRecursionController::Continue() {
  std::shared_ptr<void> keep = GetKeepAlive();
  ChainWatch* watch;
  uint64_t pass;
  bool other_thread;
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    watch = detachment_ != nullptr ? watch_ : nullptr;
    pass = passes_;
    requested_ = true;
    other_thread = owner_ != std::this_thread::get_id();
  }
  if (other_thread) {
    ProcessingLoop();
    return true;
  }
  // Inside our own loop: the loop takes the request when the current pass returns. The loop's
  // watch (armed once) hands the request over if the pass stays busy.
  if (watch != nullptr && !watch->IsArmed()) {
    if (Service* service = Service::Instance())
      watch->Arm(service->GetMetronomeProvider().GetMetronome(kForkMetronomePeriodMs), pass);
  }
  return false;
}

bool TailRecursionController::TryEnter(ProcessingDetachment* detachment, ChainWatch* watch, bool release) {
  Common::CriticalSection::ScopedLock lock(&lock_);
  const std::thread::id self = std::this_thread::get_id();
  if (requested_) {
    requested_ = false;
    owner_ = self;
    detachment_ = detachment;
    watch_ = watch;
    ++passes_;
    return true;
  }
  if (release && owner_ == self) owner_ = std::thread::id();
  return false;
}

void TailRecursionController::ProcessingLoop() {
  std::shared_ptr<void> keep;  // destroyed last: the controller may die with it
  ChainWatch watch(*this);
  {
    ProcessingDetachment detachment(*this);
    if (!TryEnter(&detachment, &watch, false)) return;
    keep = GetKeepAlive();
    Process();
  }
  for (;;) {
    ProcessingDetachment detachment(*this);
    if (!TryEnter(&detachment, &watch, true)) return;
    Process();
  }
}

}  // namespace Async
