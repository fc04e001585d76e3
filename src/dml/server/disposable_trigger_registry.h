// Dml::DisposableTriggerRegistry: the trigger registry a core hands out, over its central registry.
// Disposing it (or destroying it while live) unregisters every trigger registered through it; the
// dispose completes when none of them can run again. Afterwards it answers 0xFC0017, as does the
// NullTriggerRegistry it switches to.
#ifndef VELRUN_DML_SERVER_DISPOSABLE_TRIGGER_REGISTRY_H_
#define VELRUN_DML_SERVER_DISPOSABLE_TRIGGER_REGISTRY_H_

#include <memory>

#include "dml/server/central_trigger_registry.h"
#include "dml/server/disposables.h"

namespace Dml {

class NullTriggerRegistry : public TriggerRegistry {
 public:
  // The id is not written.
  std::shared_ptr<Async::Job> Register(const ViewSpec& view, std::shared_ptr<Trigger> trigger, uint32_t& id,
                                       Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Unregister(uint32_t id, Async::ActionHandler& handler) override;
};

class DisposableTriggerRegistry : public DisposableBase, public TriggerRegistry {
 public:
  DisposableTriggerRegistry(std::shared_ptr<CentralTriggerRegistry> central, DisposeManager& manager);
  // Live: unregisters its triggers and waits until none of them can run again; called from inside
  // a trigger, it cannot wait, and the release ends in the background.
  ~DisposableTriggerRegistry() override;

  std::shared_ptr<Async::Job> Register(const ViewSpec& view, std::shared_ptr<Trigger> trigger, uint32_t& id,
                                       Async::ActionHandler& handler) override;
  // Any id of the central registry.
  std::shared_ptr<Async::Job> Unregister(uint32_t id, Async::ActionHandler& handler) override;

  // Completes when the triggers registered through this registry are unregistered.
  std::shared_ptr<Async::Job> Dispose(Async::ActionHandler& handler) override;

 private:
  class Owned;
  std::shared_ptr<Owned> TakeOwned();  // and switches to the null registry

  SwitchableTarget<TriggerRegistry> target_;
  std::shared_ptr<Owned> owned_;  // guarded by lock_; empty once disposed
};

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_DISPOSABLE_TRIGGER_REGISTRY_H_
