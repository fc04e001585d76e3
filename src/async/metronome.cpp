#include "async/metronome.h"

#include "async/errors.h"
#include "async/operation_description.h"

namespace Async {
namespace Detail {

void TwoPhaseWaitList::WaitTickJob::Cancel() {
  if (ActionHandler* handler = handler_.exchange(nullptr, std::memory_order_acq_rel))
    CompleteGuarded(*handler, GetCancelledError());
}

void TwoPhaseWaitList::WaitTickJob::Tick() {
  if (ActionHandler* handler = handler_.exchange(nullptr, std::memory_order_acq_rel))
    CompleteGuarded(*handler, Common::Error());
}

std::shared_ptr<Job> TwoPhaseWaitList::Add(ActionHandler& handler) {
  auto job = std::make_shared<WaitTickJob>(handler);
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    if (!closed_) {
      incoming_.push_back(job);
      return job;
    }
  }
  job->Cancel();
  return job;
}

void TwoPhaseWaitList::Tick() {
  std::vector<std::shared_ptr<WaitTickJob>> due;
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    due_.swap(next_);
    next_.swap(incoming_);
    due.swap(due_);
  }
  for (const auto& job : due) job->Tick();
}

void TwoPhaseWaitList::CancelAll() {
  std::vector<std::shared_ptr<WaitTickJob>> all;
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    closed_ = true;
    for (auto* list : {&due_, &next_, &incoming_}) {
      all.insert(all.end(), list->begin(), list->end());
      list->clear();
    }
  }
  for (const auto& job : all) job->Cancel();
}

// A zero period would tick without pause: it is taken as 1 ms.
TwoPhaseMetronome::TwoPhaseMetronome(uint32_t period_ms, bool stopped) : period_ms_(period_ms == 0 ? 1 : period_ms) {
  if (stopped)
    waiters_.CancelAll();
  else
    thread_ = std::make_unique<Common::Thread>(&TwoPhaseMetronome::Run, this);
}

int32_t TwoPhaseMetronome::Run(void* self) {
  static_cast<TwoPhaseMetronome*>(self)->Loop();
  return 0;
}

void TwoPhaseMetronome::Stop() {
  if (!thread_) return;
  stop_.store(true, std::memory_order_release);
  wake_.Set();
  thread_->Wait();
}

void TwoPhaseMetronome::Loop() {
  while (!stop_.load(std::memory_order_acquire)) {
    if (wake_.TimedWait(period_ms_) || stop_.load(std::memory_order_acquire)) break;
    waiters_.Tick();
  }
  waiters_.CancelAll();
}

Metronome& TwoPhaseMetronomeProvider::GetMetronome(uint32_t period_ms) {
  Common::CriticalSection::ScopedLock lock(&lock_);
  std::shared_ptr<TwoPhaseMetronome>& slot = metronomes_[period_ms];
  if (!slot) slot = std::make_shared<TwoPhaseMetronome>(period_ms, shut_down_);
  return *slot;
}

void TwoPhaseMetronomeProvider::Shutdown() {
  std::vector<std::shared_ptr<TwoPhaseMetronome>> running;
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    if (shut_down_) return;
    shut_down_ = true;
    for (auto& entry : metronomes_) running.push_back(entry.second);
  }
  for (auto& metronome : running) metronome->Stop();
}

}  // namespace Detail
}  // namespace Async
