#include "dml/server/core_dispatchers.h"

#include <utility>

#include "async/job_blocks.h"
#include "dml/dml_error.h"
#include "dml/object_key.h"
#include "dml/server/managed_core.h"
#include "dml/stores/call_through.h"
#include "por/string_trait.h"
#include "por/unit_value.h"
#include "por/util/traits.h"
#include "por/value_type.h"
#include "por/value_type_index.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/server/core_dispatchers.cpp");

const Por::NameRef kIs("Is");
const Por::NameRef kType("Type");
const Common::WString kDefinitionType(u"Dml::Operation::Definition");

const Por::View::Unit& Required(const UnitPtr& unit) {
  if (!unit) throw MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::DmlInvalidArgument);
  return *unit;
}

// The pattern of the classes an operation definition names in its "Type" traits.
ViewSpec MakeBatchSpec(const Por::View::Unit& definition, Por::Construction::UnitFactory& factory) {
  std::unique_ptr<Por::Construction::Unit> pattern = factory.CreateComposite();
  auto add = Por::MakeProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
    const Por::View::Unit& value = trait.GetValue();
    if (Por::Util::GetValueTypeIndex(value) == Por::Type::kString) {
      const Common::WString type = Por::Util::GetUnitValue<Common::WString>(value);
      if (!type.empty()) Por::Construction::AddStringTrait(*pattern, kIs, type, factory);
    }
    return false;
  });
  definition.GetTraits().ForEachNamed(kType, add);
  return ViewSpec(std::shared_ptr<const Por::View::Unit>(std::move(pattern)), nullptr);
}

// Runs the index mapper's Confirm with the core's result before the caller hears of it (a refusal
// reaches the caller as Confirm's 0xFC002A with the core's error as cause).
class ConfirmingHandler : public Async::DelegatingActionHandler {
 public:
  ConfirmingHandler(IndexMapper& mapper, std::shared_ptr<IndexMapper::IndexLink> link, Async::ActionHandler& caller)
      : DelegatingActionHandler(&caller), mapper_(mapper), link_(std::move(link)) {}

  IndexMapper::IndexLink& Link() { return *link_; }

 protected:
  Common::Error ProcessResult(const Common::Error& result) override {
    mapper_.Confirm(result, *link_);
    return result;
  }

 private:
  IndexMapper& mapper_;
  const std::shared_ptr<IndexMapper::IndexLink> link_;
};

// Register through a registry dispatcher: a new index for the chosen core, written to `id` at once;
// `call`(registry, id in the core, handler) registers with the core.
template <class Call>
std::shared_ptr<Async::Job> RegisterMapped(IndexMapper& mapper, const std::shared_ptr<CoreRecord>& record,
                                           uint32_t& id, Async::ActionHandler& handler, Call&& call) {
  std::shared_ptr<IndexMapper::IndexLink> link = mapper.NewIndex(record->id);
  id = link->index;
  return CallThrough<ConfirmingHandler>(
      [&](ConfirmingHandler& confirming) { return call(confirming.Link().id_in_core, confirming); }, mapper, link,
      handler);
}

// Unregister through a registry dispatcher: the core and its id, or the handler completed at once.
template <class Call>
std::shared_ptr<Async::Job> UnregisterMapped(const IndexMapper& mapper, uint32_t id, Async::ActionHandler& handler,
                                             Call&& call) {
  std::pair<uint32_t, uint32_t> link;
  try {
    link = mapper.Lookup(id);
  } catch (const Common::Error& error) {
    handler.OnCompletion(error);
    return nullptr;
  }
  return call(link.first, link.second);
}

}  // namespace

std::shared_ptr<CoreRecord> CoreRecordSelector::SelectByUnit(const Por::View::Unit& unit) const {
  return records_.FindCore(MakeMatcherByType(unit));
}

std::shared_ptr<CoreRecord> CoreRecordSelector::SelectBySpec(const ViewSpec& view) const {
  return records_.FindCore(MakeMatcherForObject(view.pattern));
}

std::shared_ptr<CoreRecord> CoreRecordSelector::SelectByIndex(uint32_t core_id) const {
  return records_.FindCore(MakeMatcherById(core_id));
}

ObjectRegistryDispatcher::ObjectRegistryDispatcher(CoreRecordCollection& records,
                                                   Por::Construction::UnitFactory& factory,
                                                   std::shared_ptr<CoreDispatcherLogger> logger)
    : CoreRecordSelector(records), factory_(factory), logger_(std::move(logger)) {}

std::shared_ptr<Async::Job> ObjectRegistryDispatcher::Register(const UnitPtr& object, Async::ActionHandler& handler) {
  std::shared_ptr<CoreRecord> record;
  if (Por::Util::HasTraitWithStringValue(Required(object), kIs, kDefinitionType)) {
    const ViewSpec batch = MakeBatchSpec(*object, factory_);
    logger_->LogViewSpec("ObjectRegistryDispatcher::Register", batch);
    record = SelectBySpec(batch);
  } else {
    const Por::View::Unit& key = GetObjectKey(*object);
    logger_->LogUnit("ObjectRegistryDispatcher::Register", key);
    record = SelectByUnit(key);
  }
  return record->core->GetObjectRegistry()->Register(object, handler);
}

std::shared_ptr<Async::Job> ObjectRegistryDispatcher::Update(const UnitPtr& pattern, const UnitPtr& patch,
                                                             Async::ActionHandler& handler) {
  logger_->LogUnit("ObjectRegistryDispatcher::Update", Required(pattern));
  return SelectByUnit(*pattern)->core->GetObjectRegistry()->Update(pattern, patch, handler);
}

std::shared_ptr<Async::Job> ObjectRegistryDispatcher::Unregister(const UnitPtr& pattern,
                                                                 Async::ActionHandler& handler) {
  logger_->LogUnit("ObjectRegistryDispatcher::Unregister", Required(pattern));
  return SelectByUnit(*pattern)->core->GetObjectRegistry()->Unregister(pattern, handler);
}

PostOfficeDispatcher::PostOfficeDispatcher(CoreRecordCollection& records, std::shared_ptr<CoreDispatcherLogger> logger)
    : CoreRecordSelector(records), logger_(std::move(logger)) {}

std::shared_ptr<Async::Job> PostOfficeDispatcher::Subscribe(const ViewSpec& view, ReportReader& initial,
                                                            std::unique_ptr<Subscription>& out,
                                                            Async::ActionHandler& handler) {
  logger_->LogViewSpec("PostOfficeDispatcher::Subscribe", view);
  return SelectBySpec(view)->core->GetPostOffice()->Subscribe(view, initial, out, handler);
}

std::shared_ptr<Async::Job> PostOfficeDispatcher::Report(const ViewSpec& view, ReportReader& reader,
                                                         Async::ActionHandler& handler) {
  logger_->LogViewSpec("PostOfficeDispatcher::Report", view);
  return SelectBySpec(view)->core->GetPostOffice()->Report(view, reader, handler);
}

PostOfficeRegistryDispatcher::PostOfficeRegistryDispatcher(CoreRecordCollection& records,
                                                           std::shared_ptr<CoreDispatcherLogger> logger)
    : CoreRecordSelector(records), logger_(std::move(logger)) {}

std::shared_ptr<Async::Job> PostOfficeRegistryDispatcher::Register(const ViewSpec& zone, PostOffice& office,
                                                                   uint32_t& id, Async::ActionHandler& handler) {
  logger_->LogViewSpec("PostOfficeRegistryDispatcher::Register", zone);
  const std::shared_ptr<CoreRecord> record = SelectBySpec(zone);
  return RegisterMapped(*this, record, id, handler, [&](uint32_t& core_id, Async::ActionHandler& h) {
    return record->core->GetPostOfficeRegistry()->Register(zone, office, core_id, h);
  });
}

std::shared_ptr<Async::Job> PostOfficeRegistryDispatcher::Unregister(uint32_t id, Async::ActionHandler& handler) {
  logger_->LogIndex("PostOfficeRegistryDispatcher::Unregister", id);
  return UnregisterMapped(*this, id, handler, [&](uint32_t core, uint32_t core_id) {
    return SelectByIndex(core)->core->GetPostOfficeRegistry()->Unregister(core_id, handler);
  });
}

TriggerRegistryDispatcher::TriggerRegistryDispatcher(CoreRecordCollection& records,
                                                     std::shared_ptr<CoreDispatcherLogger> logger)
    : CoreRecordSelector(records), logger_(std::move(logger)) {}

std::shared_ptr<Async::Job> TriggerRegistryDispatcher::Register(const ViewSpec& view, std::shared_ptr<Trigger> trigger,
                                                                uint32_t& id, Async::ActionHandler& handler) {
  logger_->LogViewSpec("TriggerRegistryDispatcher::Register", view);
  const std::shared_ptr<CoreRecord> record = SelectBySpec(view);
  return RegisterMapped(*this, record, id, handler, [&](uint32_t& core_id, Async::ActionHandler& h) {
    return record->core->GetTriggerRegistry()->Register(view, trigger, core_id, h);
  });
}

std::shared_ptr<Async::Job> TriggerRegistryDispatcher::Unregister(uint32_t id, Async::ActionHandler& handler) {
  logger_->LogIndex("TriggerRegistryDispatcher::Unregister", id);
  return UnregisterMapped(*this, id, handler, [&](uint32_t core, uint32_t core_id) {
    return SelectByIndex(core)->core->GetTriggerRegistry()->Unregister(core_id, handler);
  });
}

}  // namespace Dml
