#include "async/sync_callback.h"

#include <cstdlib>

#include "async/service.h"
#include "common/tls.h"

namespace Async {

// SynchronizationCallback

void SynchronizationCallback::NotifyChain(SynchronizationCallback* top, uint32_t value) {
  for (SynchronizationCallback* c = top; c != nullptr; c = c->GetNext()) {
    c->notified_.fetch_add(1, std::memory_order_relaxed);
    if (c->hold_.load(std::memory_order_relaxed) > 0) return;
    if (c->OnSynchronousWait(value)) return;
  }
}

bool SynchronizationCallback::NotifySelf(uint32_t value) {
  notified_.fetch_add(1, std::memory_order_relaxed);
  if (hold_.load(std::memory_order_relaxed) > 0) return false;
  return OnSynchronousWait(value);
}

void SynchronizationCallback::AdjustHold(int32_t delta) {
  const int32_t old = hold_.fetch_add(delta, std::memory_order_relaxed);
  if (old > 0 && old + delta <= 0 && notified_.load(std::memory_order_relaxed) != 0) NotifyChain(this, 0);
}

// TlsSynchronizationCallbackStorage

TlsSynchronizationCallbackStorage::TlsSynchronizationCallbackStorage() : slot_(Common::TlsAlloc()) {
  if (slot_ == Common::kTlsOutOfIndexes) std::abort();  // slots run out only on a leak
}

TlsSynchronizationCallbackStorage::~TlsSynchronizationCallbackStorage() { Common::TlsFree(slot_); }

SynchronizationCallback* TlsSynchronizationCallbackStorage::Top() {
  return static_cast<SynchronizationCallback*>(Common::TlsGetValue(slot_));
}

void TlsSynchronizationCallbackStorage::SetTop(SynchronizationCallback* callback) {
  Common::TlsSetValue(slot_, callback);
}

void TlsSynchronizationCallbackStorage::Push(SynchronizationCallback* callback) {
  SynchronizationCallback* top = Top();
  if (top != nullptr) callback->AdjustHold(top->GetHold());  // the new top inherits the hold in force
  callback->SetNext(top);
  SetTop(callback);
}

SynchronizationCallback* TlsSynchronizationCallbackStorage::Pop() {
  SynchronizationCallback* top = Top();
  if (top == nullptr) {
    SetTop(nullptr);
    return nullptr;
  }
  SynchronizationCallback* next = top->GetNext();
  if (next != nullptr) next->AdjustHold(top->GetHold() - next->GetHold());  // the hold passes back down
  SetTop(next);
  return top;
}

void TlsSynchronizationCallbackStorage::NotifySynchronousWait(uint32_t value) {
  SynchronizationCallback::NotifyChain(Top(), value);
}

namespace Detail {

SynchronizationCallbackStorage& DefaultSynchronizationCallbackStorage() {
  // Never destroyed: threads may still announce waits while the process exits.
  static auto* storage = new TlsSynchronizationCallbackStorage();
  return *storage;
}

}  // namespace Detail

SynchronizationCallbackStorage& CurrentSynchronizationCallbackStorage() {
  Service* service = Service::Instance();
  return service != nullptr ? service->GetSynchronizationCallbackStorage()
                            : Detail::DefaultSynchronizationCallbackStorage();
}

void BeforeSynchronousWait(uint32_t value) { CurrentSynchronizationCallbackStorage().NotifySynchronousWait(value); }

// ScopedSynchronizationCallback: pops from the storage it pushed on, even when the service came or
// went in between.
ScopedSynchronizationCallback::ScopedSynchronizationCallback() : storage_(CurrentSynchronizationCallbackStorage()) {
  storage_.Push(this);
}

ScopedSynchronizationCallback::~ScopedSynchronizationCallback() {
  SynchronizationCallback* top = storage_.Top();
  if (top == this) {
    storage_.Pop();
    return;
  }
  // Ended out of order: unlink this one alone, so that the chain never points at a dead callback.
  for (SynchronizationCallback* c = top; c != nullptr; c = c->GetNext()) {
    if (c->GetNext() == this) {
      c->SetNext(GetNext());
      return;
    }
  }
}

// SynchronizationSuppressor

SynchronizationSuppressor::SynchronizationSuppressor() : held_(CurrentSynchronizationCallbackStorage().Top()) {
  if (held_ != nullptr) held_->AdjustHold(1);
}

SynchronizationSuppressor::~SynchronizationSuppressor() {
  if (held_ != nullptr) held_->AdjustHold(-1);
}

// ThreadEnvironmentScope

ThreadEnvironmentScope::ThreadEnvironmentScope(std::shared_ptr<ThreadEnvironment> environment)
    : environment_(std::move(environment)) {
  if (!environment_) return;
  saved_ = environment_->Clone();
  environment_->Apply();
}

ThreadEnvironmentScope::~ThreadEnvironmentScope() {
  if (saved_) saved_->Restore();
}

}  // namespace Async
