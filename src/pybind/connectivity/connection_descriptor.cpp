#include "pybind/connectivity/connection_descriptor.h"

#include <utility>

#include "common/message_catalogue.h"
#include "common/thread_pool.h"
#include "common/wait_setting.h"
#include "core/credentials_resolver_proxy.h"
#include "dml/client/remote/remote_object_registry.h"
#include "dml/client/remote/remote_post_office.h"
#include "por/in_memory_unit_factory.h"
#include "pybind/connectivity/connection_pool.h"
#include "pybind/connectivity/connection_protocols.h"
#include "pybind/connectivity/remote_message_processor.h"
#include "pybind/connectivity/remote_session_close.h"
#include "pybind/qarn/qarn_view.h"
#include "pybind/runtime/execution_system.h"
#include "pybind/runtime/runtime.h"
#include "pybind/services/message.h"
#include "pycommon/connection_errors.h"
#include "pycommon/console_trace.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/connectivity/connection_descriptor.cpp");

std::string Quoted(const Common::Guid& id) { return "'" + Common::GuidTemplate::ToString(id) + "'"; }

// One notice on its way to the registry.
struct Notice {
  std::weak_ptr<ConnectionPoolComponent> registry;
  Common::Guid id;
  uint64_t serial;
  Common::Error reason;
};

int32_t DeliverNotice(void* argument) {
  std::unique_ptr<Notice> notice(static_cast<Notice*>(argument));
  try {
    std::shared_ptr<ConnectionPoolComponent> registry = notice->registry.lock();
    if (registry != nullptr) registry->CloseByNotice(notice->id, notice->serial, notice->reason);
  } catch (const Common::Error& error) {
    TraceError(VELRUN_TAG(1), "Connectivity: failed to process request received by connection callback", error);
  }
  return 0;
}

}  // namespace

ConnectionStatusHandler::ConnectionStatusHandler(const Common::Guid& id, uint64_t serial,
                                                 std::weak_ptr<ConnectionPoolComponent> registry)
    : id_(id), serial_(serial), registry_(std::move(registry)) {}

ConnectionStatusHandler::~ConnectionStatusHandler() {
  TraceInfo(VELRUN_TAG(2), "Connectivity: dctor on connection callback: " + Quoted(id_));
}

void ConnectionStatusHandler::OnClosed(Binding::AccessPoint*) {
  Report(Common::Error::CreateWithText(VELRUN_TAG(3), kErrorRemotePeerShutdown,
                                       Common::MessageCatalogue::Wide(Common::Msg::PyRemotePeerShutdown)));
}

void ConnectionStatusHandler::OnError(Binding::AccessPoint*, const Common::Error& error) {
  Report(Common::Error::CreateWithText(VELRUN_TAG(4), kErrorConnectivity,
                                       Common::MessageCatalogue::Wide(Common::Msg::PyConnectivityError))
             .SetCause(error));
}

void ConnectionStatusHandler::Report(const Common::Error& reason) {
  if (armed_.load() == 0) return;
  auto notice = std::make_unique<Notice>(Notice{registry_, id_, serial_, reason});
  try {
    Common::StartPooledThread(&DeliverNotice, notice.get(), Common::kPriorityNormal);
    (void)notice.release();
  } catch (const Common::Error& error) {
    TraceError(VELRUN_TAG(5), "Connectivity: failed to process request received by connection callback", error);
  }
}

ConnectionDescriptor::ConnectionDescriptor(const ConnectionParameters& parameters, uint32_t service_flags,
                                           std::shared_ptr<Binding::AccessPoint> access_point,
                                           ConnectionStatusHandler& handler)
    : AccessPointDecoratorBase(*access_point),
      access_point_(std::move(access_point)),
      id_(parameters.connection_id),
      service_flags_(service_flags),
      protocol_id_(parameters.protocol_id),
      queue_messenger_id_(parameters.queue_messenger_id),
      handler_(handler),
      closed_event_(std::make_shared<Common::Event>(true, false)),
      close_error_(std::make_shared<Common::Error>()) {
  TraceInfo(VELRUN_TAG(6), "Connectivity: created connection handle: " + Quoted(id_));
}

ConnectionDescriptor::~ConnectionDescriptor() {
  TraceInfo(VELRUN_TAG(7), "Connectivity: dctor on connection handle: " + Quoted(id_));
}

ConnectionInfo ConnectionDescriptor::GetInfo() {
  ConnectionInfo info;
  info.closed_event = closed_event_;
  info.close_error = close_error_;
  info.protocol_id = protocol_id_;
  info.service_flags = service_flags_;
  info.connected_user = access_point_->GetConnectedUser();
  return info;
}

void ConnectionDescriptor::CheckUsable(Common::LineTag tag, uint32_t flag, uint32_t code, Common::Msg::Id text) const {
  if (!open_) throw MakeClosedConnectionError(tag, id_).SetCause(*close_error_);
  if ((service_flags_ & flag) == 0)
    throw Common::Error::CreateWithText(tag, code, FormatMessage(text, {Common::GuidToWString(id_)}));
}

std::shared_ptr<DmlPostOffice> ConnectionDescriptor::MakePostOffice() {
  CheckUsable(VELRUN_TAG(8), kServiceDml, kErrorNoDmlService, Common::Msg::PyNoDmlService);
  if (post_office_ == nullptr) post_office_ = Dml::Client::MakeRemotePostOffice(shared_from_this());
  return std::make_shared<DmlPostOffice>(id_, post_office_);
}

std::shared_ptr<DmlObjectRegistry> ConnectionDescriptor::MakeObjectRegistry() {
  CheckUsable(VELRUN_TAG(9), kServiceDml, kErrorNoDmlService, Common::Msg::PyNoDmlService);
  if (object_registry_ == nullptr) object_registry_ = Dml::Client::MakeRemoteObjectRegistry(
        shared_from_this(), *Por::Construction::InMemoryUnitFactory::Instance());
  return std::make_shared<DmlObjectRegistry>(id_, object_registry_);
}

std::shared_ptr<ProtectedStorageFacade> ConnectionDescriptor::MakeProtectedStorage() {
  CheckUsable(VELRUN_TAG(10), kServiceProtectedStorage, kErrorNoProtectedStorage, Common::Msg::PyNoProtectedStorage);
  if (resolver_ == nullptr)
    resolver_ = std::make_shared<AccessManagement::CredentialsResolverManagerInternal_Proxy>(shared_from_this());
  return std::make_shared<ProtectedStorageFacade>(id_, resolver_);
}

std::shared_ptr<TolMessageProcessor> ConnectionDescriptor::MakeTolMessageProcessor() {
  CheckUsable(VELRUN_TAG(17), kServiceTol, kErrorNoTolService, Common::Msg::PyNoTolService);
  if (processor_ == nullptr) processor_ = std::make_shared<RemoteMessageProcessor>(shared_from_this());
  return std::make_shared<TolMessageProcessor>(id_, processor_);
}

void ConnectionDescriptor::MarkRemoteSessionOpen() {
  if (!open_) throw MakeClosedConnectionError(VELRUN_TAG(18), id_).SetCause(*close_error_);
  remote_session_open_ = true;
}

void ConnectionDescriptor::CloseRemoteSession() {
  TraceInfo(VELRUN_TAG(19), "Connectivity: closing remote session");
  const Common::Error outcome = PyBind::CloseRemoteSession(
      id_, shared_from_this(), Common::ReadWaitSetting(kCloseSessionWaitSetting, kDefaultCloseSessionWait));
  if (outcome) {
    TraceError(VELRUN_TAG(20), "Connectivity: cannot close remote session", outcome);
  } else {
    TraceInfo(VELRUN_TAG(21), "Connectivity: remote session is closed successfully");
  }
}

void ConnectionDescriptor::CreateJob(Common::Error& error, std::unique_ptr<Binding::Request> request,
                                     std::unique_ptr<JobManagement::Job>& job) {
  if (refusing_.load(std::memory_order_acquire)) {
    error = MakeClosedConnectionError(VELRUN_TAG(42), id_).SetCause(*close_error_);
    return;
  }
  AccessPointDecoratorBase::CreateJob(error, std::move(request), job);
}

std::shared_ptr<QarnProvider> ConnectionDescriptor::MakeQarnProvider() {
  CheckUsable(VELRUN_TAG(40), kServiceQarn, kErrorNoQarnService, Common::Msg::PyNoQarnService);
  CheckUsable(VELRUN_TAG(41), kServiceDml, kErrorNoDmlService, Common::Msg::PyNoDmlService);
  MarkRemoteSessionOpen();
  if (post_office_ == nullptr) post_office_ = Dml::Client::MakeRemotePostOffice(shared_from_this());
  return MakeQarnProviderFacade(id_, (service_flags_ & kServiceQarnProxy) != 0,
                                std::make_shared<DmlPostOffice>(id_, post_office_), true);
}

void ConnectionDescriptor::Close(const Common::Error& error, bool by_local_request, bool at_shutdown) {
  if (!open_) return;
  TraceInfo(VELRUN_TAG(11), "Connectivity: closing connection " + Quoted(id_) +
                                (by_local_request ? " by local request" : " by remote request"));
  handler_.Disarm();
  try {
    // At shutdown the execution system has ended every action already.
    if (!at_shutdown) RuntimeHolder(VELRUN_TAG(12)).GetExecutionSystem().CancelByGuid(id_, error);
  } catch (const Common::Error& failure) {
    TraceError(VELRUN_TAG(13), "Connectivity: failed to close connection " + Quoted(id_), failure);
  }
  if (by_local_request && remote_session_open_) CloseRemoteSession();
  // The messengers handed out hold these weakly: their later requests answer 0x01FA0013. Each
  // proxy holds this descriptor, so dropping them lets it go after its last request.
  post_office_.reset();
  object_registry_.reset();
  processor_.reset();
  resolver_.reset();
  open_ = false;
  *close_error_ = error;
  refusing_.store(true, std::memory_order_release);
  closed_event_->Set();
  try {
    if (!at_shutdown && queue_messenger_id_ != 0) {
      RuntimeHolder runtime(VELRUN_TAG(14));
      QueryRuntimeComponent<MessengerRegistry>(runtime, kMessengerRegistryId)->Deliver(queue_messenger_id_, MakeConnectionEventMessage(id_, error));
    }
  } catch (const Common::Error& failure) {
    TraceError(VELRUN_TAG(15), "Connectivity: failed to close connection " + Quoted(id_), failure);
  }
  TraceInfo(VELRUN_TAG(16), "Connectivity: connection " + Quoted(id_) + " is closed successfully");
}

}  // namespace PyBind
