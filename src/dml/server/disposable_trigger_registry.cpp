#include "dml/server/disposable_trigger_registry.h"

#include "async/job_control.h"
#include "async/semaphore.h"
#include "common/trace.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/server/disposable_trigger_registry.cpp");

// Ends the background release of a destroyed registry; stateless, so it may outlive everyone.
class ReleaseEndHandler : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error result) override {
    if (result) Common::TraceError(4, result);
  }
};

ReleaseEndHandler& GetReleaseEndHandler() {
  static ReleaseEndHandler* handler = new ReleaseEndHandler();
  return *handler;
}

std::shared_ptr<TriggerRegistry> GetNullTriggerRegistry() {
  static const auto* registry = new std::shared_ptr<TriggerRegistry>(std::make_shared<NullTriggerRegistry>());
  return *registry;
}

}  // namespace

// Registers in the central registry on behalf of one handed-out registry.
class DisposableTriggerRegistry::Owned : public TriggerRegistry {
 public:
  explicit Owned(std::shared_ptr<CentralTriggerRegistry> central)
      : central_(std::move(central)), owner_(std::make_shared<CentralTriggerRegistry::Owner>()) {}

  std::shared_ptr<Async::Job> Register(const ViewSpec& view, std::shared_ptr<Trigger> trigger, uint32_t& id,
                                       Async::ActionHandler& handler) override {
    return central_->RegisterFor(owner_, view, std::move(trigger), id, handler);
  }
  std::shared_ptr<Async::Job> Unregister(uint32_t id, Async::ActionHandler& handler) override {
    return central_->Unregister(id, handler);
  }
  void MarkReleased() { owner_->leaving.store(true, std::memory_order_release); }
  std::shared_ptr<Async::Job> Release(Async::ActionHandler& handler) {
    return CentralTriggerRegistry::Release(central_, owner_, handler);
  }

 private:
  const std::shared_ptr<CentralTriggerRegistry> central_;
  const std::shared_ptr<CentralTriggerRegistry::Owner> owner_;
};

std::shared_ptr<Async::Job> NullTriggerRegistry::Register(const ViewSpec&, std::shared_ptr<Trigger>, uint32_t&,
                                                          Async::ActionHandler& handler) {
  return Async::CompleteWithResult(MakeDisposedError(VELRUN_TAG(1)), handler);
}

std::shared_ptr<Async::Job> NullTriggerRegistry::Unregister(uint32_t, Async::ActionHandler& handler) {
  return Async::CompleteWithResult(MakeDisposedError(VELRUN_TAG(2)), handler);
}

DisposableTriggerRegistry::DisposableTriggerRegistry(std::shared_ptr<CentralTriggerRegistry> central,
                                                     DisposeManager& manager)
    : DisposableBase(manager), target_(nullptr), owned_(std::make_shared<Owned>(std::move(central))) {
  target_.Switch(owned_);
}

DisposableTriggerRegistry::~DisposableTriggerRegistry() {
  if (TakeManager() == nullptr) return;
  std::shared_ptr<Owned> owned = TakeOwned();
  if (!owned) return;
  // Its triggers are passed over from now on. One that runs now is waited for, unless it is the
  // caller: the release then ends in the background, after it.
  if (CentralTriggerRegistry::IsActivating()) {
    owned->Release(GetReleaseEndHandler());
    return;
  }
  Async::ActionAdaptor release([&owned](Async::ActionHandler& h) { return owned->Release(h); });
  if (Common::Error error = Async::ExecuteSync(release)) Common::TraceError(4, error);
}

std::shared_ptr<Async::Job> DisposableTriggerRegistry::Register(const ViewSpec& view, std::shared_ptr<Trigger> trigger,
                                                                uint32_t& id, Async::ActionHandler& handler) {
  return target_.Get()->Register(view, std::move(trigger), id, handler);
}

std::shared_ptr<Async::Job> DisposableTriggerRegistry::Unregister(uint32_t id, Async::ActionHandler& handler) {
  return target_.Get()->Unregister(id, handler);
}

std::shared_ptr<Async::Job> DisposableTriggerRegistry::Dispose(Async::ActionHandler& handler) {
  if (TakeManager() == nullptr) return Async::CompleteWithSuccess(handler);
  std::shared_ptr<Owned> owned = TakeOwned();
  if (!owned) return Async::CompleteWithSuccess(handler);
  return owned->Release(handler);
}

std::shared_ptr<DisposableTriggerRegistry::Owned> DisposableTriggerRegistry::TakeOwned() {
  std::shared_ptr<Owned> owned;
  {
    Common::CriticalSection::ScopedLock scoped(&lock_);
    owned.swap(owned_);
  }
  if (owned) owned->MarkReleased();
  // A registration that read the old target before the switch reaches the central registry
  // ahead of the release, or is refused there.
  target_.Switch(GetNullTriggerRegistry());
  return owned;
}

}  // namespace Dml
