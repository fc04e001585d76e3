#include "dml/server/managed_core.h"

#include <utility>

#include "async/life_cycle.h"
#include "common/trace.h"
#include "dml/client/actions/dml_actions.h"
#include "dml/dml_error.h"
#include "dml/client/options/pattern_factory.h"
#include "dml/server/core_storage.h"
#include "dml/stores/object_store.h"
#include "dml/stores/object_store_type.h"
#include "por/util/properties.h"
#include "por/util/traits.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/server/managed_core.cpp");

// {"ID": 78D465D6-B77B-47DD-A7EE-E773D99FAF18 carrying "PrimaryKey"} carrying "Is" = "CounterObject".
UnitPtr MakeCounterSingleton(Por::Construction::UnitFactory& factory) {
  std::unique_ptr<Por::Construction::Unit> counter = factory.CreateComposite();
  Por::Util::AddTrait(*counter, Por::NameRef("Is"), factory.CreateString(u"CounterObject"), factory);
  std::unique_ptr<Por::Construction::Unit> id =
      factory.CreateGuid(Common::TextToGuid(std::string("78D465D6-B77B-47DD-A7EE-E773D99FAF18")));
  Por::Util::AddFlagTrait(*id, Por::NameRef("PrimaryKey"), factory);
  Por::Util::AddProperty(*counter, Por::NameRef("ID"), std::move(id), factory);
  return UnitPtr(std::move(counter));
}

// The store of a new core holds the counter singleton; a failure is traced and the core opens.
void EnsureCounterSingleton(ObjectRegistry& editor, Por::Construction::UnitFactory& factory) {
  try {
    Actions::RegisterIfAbsent action(Por::View::SafeUnitHolder(MakeCounterSingleton(factory)), editor);
    Actions::RunAndWait(action);
  } catch (const Common::Error& error) {
    Common::Error failure = MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::DmlCounterSingletonFailed);
    failure.SetCause(error);
    Common::TraceError(1, failure);
  }
}

}  // namespace

namespace Detail {

// What every facade shares: the managed core it binds its jobs to.
class ServiceWithCore : public Common::NonCopyable {
 public:
  explicit ServiceWithCore(std::weak_ptr<const ManagedCore> core) : core_(std::move(core)) {}

 protected:
  // The job, holding the managed core until its handle is released (unchanged when the managed core
  // is already going).
  std::shared_ptr<Async::Job> Bind(const std::shared_ptr<Async::Job>& job) const {
    return Async::AttachLifeCycle(job, core_.lock());
  }

 private:
  const std::weak_ptr<const ManagedCore> core_;
};

class PostOfficeWithCore : public PostOffice, public ServiceWithCore {
 public:
  PostOfficeWithCore(PostOffice& inner, std::weak_ptr<const ManagedCore> core)
      : ServiceWithCore(std::move(core)), inner_(inner) {}
  std::shared_ptr<Async::Job> Subscribe(const ViewSpec& view, ReportReader& initial, std::unique_ptr<Subscription>& out,
                                        Async::ActionHandler& handler) override {
    return Bind(inner_.Subscribe(view, initial, out, handler));
  }
  std::shared_ptr<Async::Job> Report(const ViewSpec& view, ReportReader& reader, Async::ActionHandler& handler) override {
    return Bind(inner_.Report(view, reader, handler));
  }

 private:
  PostOffice& inner_;
};

class ObjectRegistryWithCore : public ObjectRegistry, public ServiceWithCore {
 public:
  ObjectRegistryWithCore(ObjectRegistry& inner, std::weak_ptr<const ManagedCore> core)
      : ServiceWithCore(std::move(core)), inner_(inner) {}
  std::shared_ptr<Async::Job> Register(const UnitPtr& object, Async::ActionHandler& handler) override {
    return Bind(inner_.Register(object, handler));
  }
  std::shared_ptr<Async::Job> Update(const UnitPtr& pattern, const UnitPtr& patch,
                                     Async::ActionHandler& handler) override {
    return Bind(inner_.Update(pattern, patch, handler));
  }
  std::shared_ptr<Async::Job> Unregister(const UnitPtr& pattern, Async::ActionHandler& handler) override {
    return Bind(inner_.Unregister(pattern, handler));
  }

 private:
  ObjectRegistry& inner_;
};

class PostOfficeRegistryWithCore : public PostOfficeRegistry, public ServiceWithCore {
 public:
  PostOfficeRegistryWithCore(PostOfficeRegistry& inner, std::weak_ptr<const ManagedCore> core)
      : ServiceWithCore(std::move(core)), inner_(inner) {}
  std::shared_ptr<Async::Job> Register(const ViewSpec& zone, PostOffice& office, uint32_t& id,
                                       Async::ActionHandler& handler) override {
    return Bind(inner_.Register(zone, office, id, handler));
  }
  std::shared_ptr<Async::Job> Unregister(uint32_t id, Async::ActionHandler& handler) override {
    return Bind(inner_.Unregister(id, handler));
  }

 private:
  PostOfficeRegistry& inner_;
};

class TriggerRegistryWithCore : public TriggerRegistry, public ServiceWithCore {
 public:
  TriggerRegistryWithCore(TriggerRegistry& inner, std::weak_ptr<const ManagedCore> core)
      : ServiceWithCore(std::move(core)), inner_(inner) {}
  std::shared_ptr<Async::Job> Register(const ViewSpec& view, std::shared_ptr<Trigger> trigger, uint32_t& id,
                                       Async::ActionHandler& handler) override {
    return Bind(inner_.Register(view, std::move(trigger), id, handler));
  }
  std::shared_ptr<Async::Job> Unregister(uint32_t id, Async::ActionHandler& handler) override {
    return Bind(inner_.Unregister(id, handler));
  }

 private:
  TriggerRegistry& inner_;
};

}  // namespace Detail

struct ManagedCore::Facades {
  Detail::PostOfficeWithCore post_office;
  Detail::ObjectRegistryWithCore editor;
  Detail::PostOfficeRegistryWithCore post_office_registry;
  Detail::TriggerRegistryWithCore trigger_registry;
};

ManagedCore::ManagedCore(Por::Construction::UnitFactory& factory) : factory_(factory) {}

ManagedCore::~ManagedCore() {
  // The facades and services the core handed out unregister from the core's dispose manager, so they
  // go before the core; the stack goes after it.
  if (core_) core_->Shutdown();
  facades_.reset();
  services_.reset();
  core_.reset();
}

std::shared_ptr<ManagedCore> ManagedCore::Create(std::shared_ptr<ServerCore> core,
                                                 Por::Construction::UnitFactory& factory) {
  std::shared_ptr<ManagedCore> managed(new ManagedCore(factory));
  managed->core_ = std::move(core);
  managed->Initialize(true);
  return managed;
}

void ManagedCore::Initialize(bool ensure_counter) {
  services_ = std::make_unique<Services>(*core_, factory_);
  if (ensure_counter) EnsureCounterSingleton(*services_->GetObjectRegistry(), factory_);
  const std::weak_ptr<const ManagedCore> self = shared_from_this();
  facades_.reset(new Facades{{*services_->GetPostOffice(), self},
                             {*services_->GetObjectRegistry(), self},
                             {*services_->GetPostOfficeRegistry(), self},
                             {*services_->GetTriggerRegistry(), self}});
}

PostOffice* ManagedCore::GetPostOffice() { return &facades_->post_office; }
ObjectRegistry* ManagedCore::GetObjectRegistry() { return &facades_->editor; }
PostOfficeRegistry* ManagedCore::GetPostOfficeRegistry() { return &facades_->post_office_registry; }
TriggerRegistry* ManagedCore::GetTriggerRegistry() { return &facades_->trigger_registry; }

}  // namespace Dml
