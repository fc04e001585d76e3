#include "dml/server/central_trigger_registry.h"

#include <algorithm>

#include "async/chain_executor.h"
#include "common/message_catalogue.h"
#include "common/trace.h"
#include "dml/dml_error.h"
#include "dml/server/disposables.h"
#include "dml/server/gateway_hold.h"
#include "dml/server/server_view.h"
#include "dml/server/trigger_waves.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/server/central_trigger_registry.cpp");

using Records = std::vector<std::shared_ptr<const CentralTriggerRegistry::RegistrationRecord>>;

thread_local int g_activating = 0;  // triggers being called on this thread

}  // namespace

CentralTriggerRegistry::CentralTriggerRegistry(Por::Construction::UnitFactory& unit_factory,
                                               const PatternFactory& pattern_factory,
                                               std::shared_ptr<TriggerLogger> logger)
    : unit_factory_(unit_factory),
      pattern_factory_(pattern_factory),
      processor_(std::make_unique<CommonTriggerProcessor>(*this, unit_factory)),
      logger_(logger ? std::move(logger) : std::make_shared<NullTriggerLogger>()) {}

CentralTriggerRegistry::~CentralTriggerRegistry() = default;

std::shared_ptr<Async::Job> CentralTriggerRegistry::Register(const ViewSpec& view, std::shared_ptr<Trigger> trigger,
                                                             uint32_t& id, Async::ActionHandler& handler) {
  return RegisterFor(nullptr, view, std::move(trigger), id, handler);
}

std::shared_ptr<Async::Job> CentralTriggerRegistry::RegisterFor(const std::shared_ptr<Owner>& owner,
                                                                const ViewSpec& view, std::shared_ptr<Trigger> trigger,
                                                                uint32_t& id, Async::ActionHandler& handler) {
  ViewSpec stored;
  try {
    stored = CopyViewSpec(view, unit_factory_);
  } catch (...) {
    return Async::CompleteWithResult(CaughtError(), handler);
  }
  uint32_t* out = &id;
  return RunHoldingGateway(
      lock_, Common::Msg::DmlTriggerRegistrationJob,
      [this, stored, trigger, owner, out](Async::ActionHandler& h) {
        return Async::CompleteWithResult(DoRegister(stored, trigger, owner, *out), h);
      },
      handler);
}

std::shared_ptr<Async::Job> CentralTriggerRegistry::Release(std::shared_ptr<CentralTriggerRegistry> registry,
                                                            std::shared_ptr<Owner> owner, Async::ActionHandler& handler) {
  CentralTriggerRegistry* self = registry.get();
  return RunHoldingGateway(
      self->lock_, Common::Msg::DmlTriggerDeregistrationJob,
      [registry, owner](Async::ActionHandler& h) {
        registry->DoRelease(*owner);
        return Async::CompleteWithSuccess(h);
      },
      handler);
}

std::shared_ptr<Async::Job> CentralTriggerRegistry::Unregister(uint32_t id, Async::ActionHandler& handler) {
  return RunHoldingGateway(
      lock_, Common::Msg::DmlTriggerDeregistrationJob,
      [this, id](Async::ActionHandler& h) { return Async::CompleteWithResult(DoUnregister(id), h); }, handler);
}

std::shared_ptr<Async::Job> CentralTriggerRegistry::ProcessModifications(Async::SyncObjectReader<Message>& changes,
                                                                         ObjectStoreTransaction& transaction,
                                                                         Async::ActionHandler& handler) {
  // With no trigger registered there is nothing to wait for or call: the commit goes on at once. A
  // registration completing meanwhile orders after this commit, as if it had waited for the gate.
  if (registered_.load(std::memory_order_acquire) == 0) return Async::CompleteWithSuccess(handler);
  return RunHoldingGateway(
      lock_, Common::Msg::DmlTriggerActivationPreparationJob,
      [this, &changes, &transaction](Async::ActionHandler& h) {
        return processor_->ProcessModifications(changes, transaction, h);
      },
      handler);
}

bool CentralTriggerRegistry::IsActivating() { return g_activating > 0; }

std::shared_ptr<Async::Job> CentralTriggerRegistry::Visit(TriggerVisitor& visitor, Async::ActionHandler& handler) {
  auto records = std::make_shared<const Records>(registrations_);
  return Async::Detail::RunChain(
      records->begin(), records->end(),
      [records, &visitor](const std::shared_ptr<const RegistrationRecord>& record, Async::ActionHandler& h) {
        if (record->owner && record->owner->leaving.load(std::memory_order_acquire)) {
          return Async::CompleteWithSuccess(h);
        }
        ++g_activating;
        struct Leave {
          ~Leave() { --g_activating; }
        } leave;
        return visitor.Visit(*record->pattern, *record->trigger, h);
      },
      handler);
}

Common::Error CentralTriggerRegistry::DoRegister(const ViewSpec& spec, const std::shared_ptr<Trigger>& trigger,
                                                 const std::shared_ptr<Owner>& owner, uint32_t& id) {
  if (owner && owner->released) return MakeDisposedError(VELRUN_TAG(4));
  // A trigger without a pattern would select nothing it could be told about.
  if (!spec.pattern) return MakeError(VELRUN_TAG(2), ErrorCode::kEmptyRequest, Common::Msg::DmlEmptyRequest);
  try {
    auto record = std::make_shared<RegistrationRecord>();
    record->spec = spec;
    record->id = next_id_;
    record->owner = owner;
    record->pattern = pattern_factory_.Create(spec.pattern);
    record->trigger = logger_->Register(spec.pattern, trigger, record->id);
    registrations_.push_back(std::move(record));
    registered_.store(registrations_.size(), std::memory_order_release);
    id = next_id_++;
    return Common::Error();
  } catch (...) {
    return CaughtError();
  }
}

Common::Error CentralTriggerRegistry::DoUnregister(uint32_t id) {
  logger_->Unregister(id);
  auto found = std::find_if(registrations_.begin(), registrations_.end(),
                            [id](const std::shared_ptr<const RegistrationRecord>& r) { return r->id == id; });
  if (found == registrations_.end())
    return MakeError(VELRUN_TAG(1), ErrorCode::kNoTriggerForIndex, Common::Msg::DmlNoTriggerForIndex);
  registrations_.erase(found);
  registered_.store(registrations_.size(), std::memory_order_release);
  return Common::Error();
}

void CentralTriggerRegistry::DoRelease(Owner& owner) {
  owner.released = true;
  auto owned = [&owner](const std::shared_ptr<const RegistrationRecord>& r) { return r->owner.get() == &owner; };
  for (const std::shared_ptr<const RegistrationRecord>& record : registrations_) {
    if (!owned(record)) continue;
    try {
      logger_->Unregister(record->id);
    } catch (...) {
      Common::TraceError(4, CaughtError());
    }
  }
  registrations_.erase(std::remove_if(registrations_.begin(), registrations_.end(), owned), registrations_.end());
  registered_.store(registrations_.size(), std::memory_order_release);
}

}  // namespace Dml
