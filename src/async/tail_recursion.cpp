#include "async/tail_recursion.h"

#include "async/metronome.h"

namespace Async {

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
  ProcessingDetachment* detachment;
  bool other_thread;
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    detachment = detachment_;
    detachment_ = nullptr;
    requested_ = true;
    other_thread = owner_ != std::this_thread::get_id();
  }
  if (other_thread) {
    ProcessingLoop();
    return true;
  }
  // Inside our own loop: the loop takes the request when the current pass returns. Arm the
  // metronome so that a pass that stays busy hands the request over.
  if (detachment != nullptr) {
    if (Service* service = Service::Instance())
      detachment->StartListening(service->GetMetronomeProvider().GetMetronome(kForkMetronomePeriodMs));
  }
  return false;
}

bool TailRecursionController::TryEnter(ProcessingDetachment* detachment, bool release) {
  Common::CriticalSection::ScopedLock lock(&lock_);
  const std::thread::id self = std::this_thread::get_id();
  if (requested_) {
    requested_ = false;
    owner_ = self;
    detachment_ = detachment;
    return true;
  }
  if (release && owner_ == self) owner_ = std::thread::id();
  return false;
}

void TailRecursionController::ProcessingLoop() {
  std::shared_ptr<void> keep;  // destroyed last: the controller may die with it
  {
    ProcessingDetachment detachment(*this);
    if (!TryEnter(&detachment, false)) return;
    keep = GetKeepAlive();
    Process();
  }
  for (;;) {
    ProcessingDetachment detachment(*this);
    if (!TryEnter(&detachment, true)) return;
    Process();
  }
}

}  // namespace Async
