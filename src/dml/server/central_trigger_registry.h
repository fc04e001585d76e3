// Dml::CentralTriggerRegistry: the one trigger store of a core. Registering, unregistering and a
// whole trigger activation (every wave of one commit) pass one at a time through its gateway.
#ifndef VELRUN_DML_SERVER_CENTRAL_TRIGGER_REGISTRY_H_
#define VELRUN_DML_SERVER_CENTRAL_TRIGGER_REGISTRY_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "async/gateway.h"
#include "dml/server/trigger_logger.h"
#include "dml/server_core.h"
#include "dml/triggers.h"
#include "por/unit_factory.h"

namespace Dml {

class CentralTriggerRegistry : public TriggerProcessor, public TriggerRegistry, public TriggerCollection {
 public:
  // Whoever registered a trigger through a handed-out registry; `released` is touched only behind
  // the gateway. `leaving` is set at once when its handle goes: from then on its triggers are passed
  // over, also by an activation already running.
  struct Owner {
    bool released = false;
    std::atomic<bool> leaving{false};
  };

  struct RegistrationRecord {
    ViewSpec spec;  // the pattern copied, no options
    std::shared_ptr<Trigger> trigger;  // what the logger gave back
    uint32_t id = 0;
    std::shared_ptr<ObjectPattern> pattern;
    std::shared_ptr<const Owner> owner;  // empty for a registration made on the registry itself
  };

  // Both factories borrowed; a null logger is the NullTriggerLogger. The commits' triggers run in
  // waves (CommonTriggerProcessor) over this registry's collection.
  CentralTriggerRegistry(Por::Construction::UnitFactory& unit_factory, const PatternFactory& pattern_factory,
                         std::shared_ptr<TriggerLogger> logger);
  ~CentralTriggerRegistry() override;

  // Ids start at 1 and are never handed out again; `id` is written before the handler is called.
  std::shared_ptr<Async::Job> Register(const ViewSpec& view, std::shared_ptr<Trigger> trigger, uint32_t& id,
                                       Async::ActionHandler& handler) override;
  // Register on behalf of `owner`: 0xFC0017 (id not written) once the owner was released.
  std::shared_ptr<Async::Job> RegisterFor(const std::shared_ptr<Owner>& owner, const ViewSpec& view,
                                          std::shared_ptr<Trigger> trigger, uint32_t& id,
                                          Async::ActionHandler& handler);
  // Unregisters every trigger registered for `owner` and refuses its later registrations. Waits
  // for the activation in progress, so no trigger of the owner runs once the handler is called.
  // Keeps `registry` alive until then.
  static std::shared_ptr<Async::Job> Release(std::shared_ptr<CentralTriggerRegistry> registry,
                                             std::shared_ptr<Owner> owner, Async::ActionHandler& handler);
  // 0xFC0018 for an id that is not registered.
  std::shared_ptr<Async::Job> Unregister(uint32_t id, Async::ActionHandler& handler) override;
  // Holds the gateway through every wave of the commit; with no trigger registered, completes at
  // once without it.
  std::shared_ptr<Async::Job> ProcessModifications(Async::SyncObjectReader<Message>& changes,
                                                   ObjectStoreTransaction& transaction,
                                                   Async::ActionHandler& handler) override;
  // Whether the calling thread is calling a trigger of an activation (it holds the gateway then).
  static bool IsActivating();
  // Only from inside an activation, which holds the gateway; the triggers registered at the call.
  std::shared_ptr<Async::Job> Visit(TriggerVisitor& visitor, Async::ActionHandler& handler) override;

  bool IsEmpty() override { return registrations_.empty(); }

  // Replaces the wave processor (tests); before the first commit.
  void SetProcessor(std::unique_ptr<TriggerProcessor> processor) { processor_ = std::move(processor); }

 private:
  Common::Error DoRegister(const ViewSpec& spec, const std::shared_ptr<Trigger>& trigger,
                           const std::shared_ptr<Owner>& owner, uint32_t& id);
  Common::Error DoUnregister(uint32_t id);
  void DoRelease(Owner& owner);

  Por::Construction::UnitFactory& unit_factory_;
  const PatternFactory& pattern_factory_;
  std::unique_ptr<TriggerProcessor> processor_;
  uint32_t next_id_ = 1;
  Async::Gateway lock_;
  std::shared_ptr<TriggerLogger> logger_;
  std::vector<std::shared_ptr<const RegistrationRecord>> registrations_;
  // registrations_.size(), written behind the gateway, read by commits without it.
  std::atomic<size_t> registered_{0};
};

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_CENTRAL_TRIGGER_REGISTRY_H_
