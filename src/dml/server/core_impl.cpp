#include "dml/server/core_impl.h"

#include "async/job_control.h"
#include "async/semaphore.h"
#include "async/service.h"
#include "async/stack.h"
#include "async/errors.h"
#include "common/trace.h"
#include "dml/client/decorators/async_contract_check.h"
#include "dml/client/decorators/barrier_post_office.h"
#include "dml/client/decorators/central_post_office.h"
#include "dml/client/decorators/counting_post_office.h"
#include "dml/client/decorators/reentrant_post_office.h"
#include "dml/server/central_trigger_registry.h"
#include "dml/server/chain_layers.h"
#include "dml/client/decorators/join_layer.h"
#include "dml/client/decorators/reference_resolver.h"
#include "dml/server/data_gateway.h"
#include "dml/server/disposable_facades.h"
#include "dml/server/disposable_trigger_registry.h"
#include "dml/server/monitoring_layers.h"
#include "dml/server/trigger_log.h"

namespace Dml {
namespace {

bool HasExecutionService() {
  // A service that exists always gives its execution service.
  return Async::Service::Instance() != nullptr;
}

bool AreContractChecksOn() {
  Async::Service* service = Async::Service::Instance();
  return service != nullptr && service->GetStackService().IsEnabled();
}

// The layer of a place of the post-office chain over `inner`; places without a layer of their own
// pass requests through.
std::shared_ptr<PostOffice> MakeLayer(const std::string& place, std::shared_ptr<PostOffice> inner,
                                      Por::Construction::UnitFactory& factory) {
  if (place == "Join") return std::make_shared<JoinLayer>(std::move(inner), factory);
  if (place == "ReferenceResolver") return std::make_shared<ReferenceResolver>(std::move(inner), factory);
  return std::make_shared<Detail::PassThroughPostOffice>(std::move(inner));
}

}  // namespace

CoreImpl::CoreImpl(const PatternFactory& patterns, Por::Construction::UnitFactory& factory,
                   StorageProvider& provider)
    : factory_(factory),
      triggers_(std::make_shared<CentralTriggerRegistry>(factory, patterns, MakeTriggerLogger())),
      gateway_(MakeDataGateway(patterns, factory, provider, *triggers_)),
      monitor_(Monitoring::DmlActivityMonitor::Instance()) {
  BuildPostOfficeChain();
  BuildEditorChain();
}

CoreImpl::~CoreImpl() {
  Shutdown();
  monitor_.reset();
  post_office_registry_.reset();
  post_office_.reset();
  editor_.reset();
  gateway_.reset();
  triggers_.reset();
}

void CoreImpl::BuildPostOfficeChain() {
  std::shared_ptr<PostOffice> office = std::make_shared<ServerPostOffice>(disposables_, *gateway_, factory_);
  post_office_chain_ = {"Server"};
  auto add = [&](const char* name) {
    office = MakeLayer(name, std::move(office), factory_);
    post_office_chain_.insert(post_office_chain_.begin(), name);
  };
  add("Join");
  add("ReferenceResolver");
  if (HasExecutionService()) {
    office = std::make_shared<ReentrantPostOffice>(std::move(office), factory_,
                                                   Async::Service::Instance()->GetExecutionService());
    post_office_chain_.insert(post_office_chain_.begin(), "Reentrant");
  }
  office = std::make_shared<Server::CountingPostOffice>(std::move(office), factory_);
  post_office_chain_.insert(post_office_chain_.begin(), "Counting");
  auto central = std::make_shared<Server::CentralPostOffice>(std::move(office), factory_);
  post_office_chain_.insert(post_office_chain_.begin(), "Central");
  post_office_registry_ = central;
  office = std::make_shared<PostOfficeMonitoring>(std::move(central), monitor_);
  post_office_chain_.insert(post_office_chain_.begin(), "Monitoring");
  office = std::make_shared<Server::BarrierPostOffice>(std::move(office), factory_);
  post_office_chain_.insert(post_office_chain_.begin(), "Barrier");
  post_office_ = std::move(office);
}

void CoreImpl::BuildEditorChain() {
  std::shared_ptr<ObjectRegistry> editor = std::make_shared<CoreObjectEditor>(*gateway_);
  editor = std::make_shared<ObjectRegistryMonitoring>(std::move(editor), monitor_);
  editor_chain_ = {"Monitoring", "Editor"};
  if (AreContractChecksOn()) {
    editor = std::make_shared<AsyncContractObjectRegistry>(std::move(editor), factory_);
    editor_chain_.insert(editor_chain_.begin(), "ContractCheck");
  }
  editor_ = std::move(editor);
}

std::unique_ptr<ObjectRegistry> CoreImpl::CreateObjectEditor() {
  return std::make_unique<DisposableObjectEditor>(editor_, disposables_);
}

std::unique_ptr<PostOffice> CoreImpl::CreatePostOffice() {
  return std::make_unique<DisposableServerPostOffice>(post_office_, disposables_);
}

std::unique_ptr<PostOfficeRegistry> CoreImpl::CreatePostOfficeRegistry() {
  return std::make_unique<DisposablePostOfficeRegistry>(post_office_registry_, disposables_);
}

std::unique_ptr<TriggerRegistry> CoreImpl::CreateTriggerRegistry() {
  return std::make_unique<DisposableTriggerRegistry>(triggers_, disposables_);
}

Monitoring::DmlObserverRegistry* CoreImpl::GetDmlActivityMonitor() { return monitor_.get(); }

void CoreImpl::Shutdown() {
  Async::ActionAdaptor dispose_all([this](Async::ActionHandler& handler) { return disposables_.DisposeAll(handler); });
  const Common::Error result = Async::ExecuteSync(dispose_all);
  if (result && !result.HasCode(Async::kErrorCancelled)) Common::TraceError(1, result);
  if (gateway_) gateway_->Shutdown();
}

}  // namespace Dml
