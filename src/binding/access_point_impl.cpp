#include "binding/access_point_impl.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "binding/builtin_interfaces.h"
#include "binding/conversation_impl.h"
#include "binding/job_impl.h"
#include "binding/local_endpoints.h"
#include "binding/method_descriptor.h"
#include "binding/service_calls_manager.h"
#include "binding/service_manager.h"
#include "communication/errors.h"
#include "common/message_catalogue.h"
#include "common/system_messages.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "common/wait_setting.h"
#include "network/opening.h"
#include "network/part_wait.h"
#include "windows/version.h"

namespace Binding {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("binding/access_point_impl.cpp");

std::atomic<uint32_t> g_serial{0};

constexpr char kConnectStep[] = "the connect";
// A computer's session that ended gives no channel (the connection procedure's error).
constexpr uint32_t kErrorSessionChannelFailed = 0x30003;

// 0xAD0003 "Failed to establish connection." caused by 0xAD0017 "Remote connectivity version is not
// supported".
Common::Error MakeVersionError() {
  Common::Error error =
      Common::Error::CreateWithText(VELRUN_TAG(1), kErrorEstablishFailed,
                                    Common::MessageCatalogue::Wide(Common::Msg::BindingEstablishFailed));
  error.SetCause(Common::Error::CreateWithAnsiText(
      VELRUN_TAG(2), kErrorVersionNotSupported,
      Common::MessageCatalogue::Narrow(Common::Msg::BindingRemoteVersionNotSupported)));
  return error;
}

bool ChainHas(const Common::Error& error, uint32_t code) {
  for (Common::Error link = error; link; link = link.GetCause())
    if (link.GetCode() == code) return true;
  return false;
}

// Whether `chain` holds the top record of `record` (its code and line).
bool ChainHolds(const Common::Error& chain, const Common::Error& record) {
  for (Common::Error link = chain; link; link = link.GetCause())
    if (link.GetCode() == record.GetCode() && link.GetLineTag() == record.GetLineTag()) return true;
  return false;
}

// A failure of one of the open's calls that the link's end caused: the link was disconnected, the
// connector invalidated by the loss, or a frame, record or packet the peer began got no byte within
// its wait.
bool LinkLost(const Common::Error& failure) {
  return ChainHas(failure, Communication::kErrorDisconnected) || ChainHas(failure, kErrorConnectionLost) ||
         ChainHas(failure, kErrorSessionChannelFailed) || Network::IsPartWaitError(failure);
}

}  // namespace

bool ClientAccessControl::IsMethodCallAllowed(const std::string& interface_name, const std::string& method_name) {
  const bool listed = acl_.MethodExclusions.count({interface_name, method_name}) != 0;
  return acl_.AllowMethodCalls ? !listed : listed;
}

bool ClientAccessControl::IsCommandAllowed(const Common::Guid& command) {
  const bool listed = acl_.CommandExclusions.count(command) != 0;
  return acl_.AllowCommands ? !listed : listed;
}

// The main connection's status handler. It holds the access point weakly, so a callback after the
// access point went does nothing; its lock serialises calls into the owner's handler with detaching
// it, and the loss reaches the owner once.
class AccessPointImpl::WrapAccessPointHandler final : public Connectivity::ConnectionStatusHandler,
                                                      public std::enable_shared_from_this<WrapAccessPointHandler> {
 public:
  WrapAccessPointHandler(std::weak_ptr<AccessPointImpl> owner, StatusHandler* handler, AccessPoint* proxy)
      : owner_(std::move(owner)), handler_(handler), proxy_(proxy) {}

  void OnClosed(Connectivity::Connection&) override { OnLost(nullptr); }
  void OnError(Connectivity::Connection&, const Common::Error& error) override { OnLost(&error); }
  void OnClientInfo(Connectivity::Connection*, const Connectivity::ConnectionInfo& info) override {
    if (std::shared_ptr<AccessPointImpl> owner = owner_.lock()) owner->OnClientInfo(info);
  }

  // Detaches the owner's handler; true when it still has to hear OnClosed.
  bool Detach() {
    std::lock_guard<std::mutex> hold(lock_);
    const bool tell = handler_ != nullptr && !told_;
    handler_ = nullptr;
    return tell;
  }

 private:
  void OnLost(const Common::Error* error) {
    // The access point may go with the last reference this call takes; the wrapper stays till the end.
    const std::shared_ptr<WrapAccessPointHandler> keep = shared_from_this();
    const std::shared_ptr<AccessPointImpl> owner = owner_.lock();
    if (owner == nullptr) return;
    owner->NoteLost(error);
    owner->OnLost();
    std::lock_guard<std::mutex> hold(lock_);
    if (handler_ == nullptr || told_) return;
    told_ = true;
    if (error != nullptr) {
      handler_->OnError(proxy_, *error);
    } else {
      handler_->OnClosed(proxy_);
    }
  }

  const std::weak_ptr<AccessPointImpl> owner_;
  std::mutex lock_;
  StatusHandler* handler_;
  AccessPoint* const proxy_;
  bool told_ = false;
};

// What the creator hands out: every operation goes to the access point.
class AccessPointImplProxy final : public AccessPoint {
 public:
  explicit AccessPointImplProxy(std::shared_ptr<AccessPointImpl> impl) : impl_(std::move(impl)) {}
  ~AccessPointImplProxy() override { impl_->DetachStatusHandler(); }

  void CreateJob(Common::Error& error, std::unique_ptr<Request> request,
                 std::unique_ptr<JobManagement::Job>& job) override {
    impl_->CreateJob(error, std::move(request), job);
  }
  const Core::User& GetConnectedUser() override { return impl_->GetConnectedUser(); }
  uint32_t GetId() override { return impl_->GetId(); }
  uint32_t GetComponentId() override { return impl_->GetComponentId(); }
  void GetConnectorInfo(ConnectorInfo& info) override { impl_->GetConnectorInfo(info); }
  void GetInterfaces(Common::Error& error, std::vector<ServiceManagement::InterfaceInfo>& out) override {
    impl_->GetInterfaces(error, out);
  }
  void GetInterfaceVersion(Common::Error& error, uint32_t interface_id, uint32_t& version,
                           uint32_t& min_version) override {
    impl_->GetInterfaceVersion(error, interface_id, version, min_version);
  }
  std::unique_ptr<ServerRole> CreateAccessControl() override { return impl_->CreateAccessControl(); }

 private:
  std::shared_ptr<AccessPointImpl> impl_;
};

std::unique_ptr<AccessPoint> AccessPointImpl::Create(uint32_t component_code, std::unique_ptr<Connector> connector,
                                                     StatusHandler* handler) {
  auto impl = std::make_shared<AccessPointImpl>(component_code, std::move(connector), handler);
  auto proxy = std::make_unique<AccessPointImplProxy>(impl);
  impl->SetProxy(proxy.get());
  impl->Initialize();
  return proxy;
}

AccessPointImpl::AccessPointImpl(uint32_t component_code, std::unique_ptr<Connector> connector,
                                 StatusHandler* handler)
    : connector_(std::move(connector)),
      status_handler_(handler),
      id_(g_serial.fetch_add(1) + 1),
      component_code_(component_code),
      interfaces_(std::make_shared<std::vector<ServiceManagement::InterfaceInfo>>()) {
  ConnectorInfo info;
  connector_->GetInfo(info);
  // A peer of version 1 or less sends no versions to negotiate.
  if (info.Version <= 1) {
    version_ = 1;
    factory_ = std::make_shared<Communication::ConversationFactoryImpl>(1);
  }
}

AccessPointImpl::~AccessPointImpl() {
  connector_->Invalidate();
  DropMainConnection();
}

void AccessPointImpl::DropMainConnection() {
  std::unique_ptr<Connectivity::Connection> dropped;
  {
    std::lock_guard<std::mutex> hold(lock_);
    dropped = std::move(main_);
  }
  if (dropped == nullptr) return;
  // Waits for a callback running on another thread; on the reader thread itself it only clears.
  dropped->SetStatusHandler(nullptr);
  dropped->Close();
}

void AccessPointImpl::Initialize() {
  handshake_wait_ = Common::ReadBoundWaitSetting(kHandshakeWaitSetting, kHandshakeWaitMs);
  {
    std::lock_guard<std::mutex> hold(open_lock_);
    opening_ = true;
    open_end_ = OpenEnd::kNone;
    open_step_ = nullptr;
    lost_ = false;
    lost_step_ = nullptr;
    lost_error_ = Common::Error();
  }
  std::shared_ptr<Network::OpenCancel> cancel = Network::CurrentOpenCancel();
  const int callback = cancel != nullptr ? cancel->AddCallback([this] { EndOpen(OpenEnd::kCancelled); }) : 0;
  auto finish = [&] {
    // No expiry nor cancel reaches this access point once Initialize has returned.
    open_timer_.Cancel();
    open_timer_.Release();
    if (cancel != nullptr) cancel->RemoveCallback(callback);
    std::lock_guard<std::mutex> hold(open_lock_);
    opening_ = false;
    open_jobs_.clear();
  };
  try {
    InitializePasses();
  } catch (const Common::Error& error) {
    // Looked at before the open ends: a loss told later is not noted.
    const bool ended = MainStreamEnded();
    finish();
    std::unique_lock<std::mutex> hold(open_lock_);
    const char* step = open_step_;
    const OpenEnd end = open_end_;
    const bool lost = lost_ || ended || LinkLost(error);
    const char* lost_step = lost_ && lost_step_ != nullptr ? lost_step_ : step;
    const Common::Error lost_error = lost_error_;
    hold.unlock();
    if (end != OpenEnd::kNone) throw OpenEndError(step);
    // The link went during the open: the failure says in which step.
    if (!lost || Network::HasOpeningEnd(error)) throw;
    Common::Error record = Network::OpeningLostError(lost_step);
    if (lost_error && !ChainHolds(error, lost_error)) record.SetCause(lost_error);
    throw Network::AppendCause(error, record);
  }
  finish();
}

void AccessPointImpl::SetOpenStep(const char* step) {
  std::lock_guard<std::mutex> hold(open_lock_);
  open_step_ = step;
  // A call that failed because the open was ended is reported as that end.
  if (open_end_ != OpenEnd::kNone) throw Common::Error::Create(VELRUN_TAG(7), kErrorEstablishFailed);
}

void AccessPointImpl::EndOpen(OpenEnd reason) {
  std::vector<std::weak_ptr<JobImpl>> jobs;
  {
    std::lock_guard<std::mutex> hold(open_lock_);
    if (!opening_ || open_end_ != OpenEnd::kNone) return;
    open_end_ = reason;
    jobs = open_jobs_;
  }
  for (const std::weak_ptr<JobImpl>& weak : jobs) {
    // A job still on its way to running is cancelled once it runs: no wait here.
    if (std::shared_ptr<JobImpl> job = weak.lock()) job->CancelWhenStarted();
  }
  // As a loss of the main connection: the connector is invalidated and the handshake wait ends.
  OnLost();
}

int32_t AccessPointImpl::OnHandshakeTimeout(void* self) {
  static_cast<AccessPointImpl*>(self)->EndOpen(OpenEnd::kTimeout);
  return 0;
}

Common::Error AccessPointImpl::OpenEndError(const char* step) {
  OpenEnd end;
  {
    std::lock_guard<std::mutex> hold(open_lock_);
    end = open_end_;
  }
  if (end == OpenEnd::kTimeout) {
    return Common::Error::CreateWithText(
               VELRUN_TAG(8), kErrorHandshakeTimeout,
               Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::BindingHandshakeTimeout),
                                  GetServiceDisplayName(component_code_)))
        .SetCause(Network::OpeningTimeoutError(step, handshake_wait_, kHandshakeWaitSetting));
  }
  // A cancel inside the connect names the finer step the connect's own waits were at.
  Common::Error cancelled;
  if (step != nullptr && std::strcmp(step, kConnectStep) == 0) cancelled = Network::OpeningFailure();
  if (!cancelled || cancelled.GetCode() != Common::HResultFromWin32(Common::Win32::kCancelled))
    cancelled = Network::OpeningCancelledError(step);
  return Common::Error::CreateWithText(VELRUN_TAG(9), kErrorEstablishFailed,
                                       Common::MessageCatalogue::Wide(Common::Msg::BindingEstablishFailed))
      .SetCause(cancelled);
}

void AccessPointImpl::InitializePasses() {
  std::shared_ptr<Handshake> handshake;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (version_ == 0) {
      handshake = std::make_shared<Handshake>();
      handshake_ = handshake;
    }
  }
  CredentialsProvider* provider = status_handler_ != nullptr ? status_handler_->GetCredentialsProvider() : nullptr;
  ConnectContext* context = status_handler_ != nullptr ? status_handler_->GetConnectContext() : nullptr;

  DropMainConnection();
  int attempts = 2;
  for (;;) {
    --attempts;
    Common::Error error;
    std::unique_ptr<Connectivity::Connection> connection;
    {
      std::lock_guard<std::mutex> hold(open_lock_);
      lost_ = false;
      lost_step_ = nullptr;
      lost_error_ = Common::Error();
    }
    SetOpenStep(kConnectStep);
    connector_->Connect(error, connection, provider, context);
    if (error) throw error;
    // The negotiation and the calls below are bounded by the handshake wait, not the open wait.
    Network::OpeningPause calls;
    if (open_timer_.IsEmpty()) open_timer_.Create(&AccessPointImpl::OnHandshakeTimeout, this, handshake_wait_, true);
    SetOpenStep("the service's handshake");
    auto wrapper = std::make_shared<WrapAccessPointHandler>(weak_from_this(), status_handler_, proxy_);
    {
      std::lock_guard<std::mutex> hold(lock_);
      wrappers_.push_back(wrapper);
    }
    connection->SetStatusHandler(wrapper.get());
    // Opened before it is kept, so that a loss reported at once never drops it under Open. A link
    // lost that early is kept closed: the loss was handled and the handshake below sees it.
    connection->Open();
    {
      std::lock_guard<std::mutex> hold(lock_);
      main_ = std::move(connection);
    }

    if (handshake != nullptr) {
      std::unique_lock<std::mutex> wait(handshake->mutex);
      if (!handshake->changed.wait_for(wait, std::chrono::milliseconds(handshake_wait_),
                                       [&] { return handshake->negotiated || handshake->closed; })) {
        wait.unlock();
        EndOpen(OpenEnd::kTimeout);
      }
    }
    SetOpenStep("the service's handshake");
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (version_ == 0) stored_error_ = MakeVersionError();
      if (stored_error_) throw stored_error_;
    }

    interfaces_->clear();
    ConnectorInfo info;
    connector_->GetInfo(info);
    bool next_pass = false;
    if (info.Version > 1) {
      interfaces_->push_back({ServiceManagement::kServiceManagerId, 1, 1, 0});
      std::vector<ServiceManagement::InterfaceInfo> schema;
      SetOpenStep("the service's schema");
      const Common::Error failure = ServiceManagement::ServiceManager_Proxy(shared_from_this()).GetServiceSchema(schema);
      SetOpenStep("the service's schema");
      if (failure) {
        if (attempts == 0) throw failure;
        if (Common::Error step = RunCredentialsStep(failure, provider)) throw step;
        next_pass = true;
      } else {
        // The ServiceManager stays listed; 198 is assumed at version 1 when the service does not list it.
        schema.push_back(interfaces_->back());
        interfaces_->swap(schema);
        uint32_t version = 0, min_version = 0;
        Common::Error absent;
        GetInterfaceVersion(absent, Core::kServiceCallsManagerId, version, min_version);
        if (absent) interfaces_->push_back({Core::kServiceCallsManagerId, 1, 1, 0});
      }
    } else {
      // A family without a built-in list keeps an empty one.
      FillBuiltinInterfaceList(static_cast<uint8_t>(component_code_), *interfaces_);
    }

    // Every built-in list holds the service-calls manager; a service without one (a family without
    // a list) cannot be asked, so its user stays unknown and its access control list denies all.
    uint32_t calls_version = 0, calls_min_version = 0;
    Common::Error unlisted;
    GetInterfaceVersion(unlisted, Core::kServiceCallsManagerId, calls_version, calls_min_version);
    if (!next_pass && !unlisted) {
      Core::ServiceCallsManager_Proxy calls(shared_from_this());
      SetOpenStep("the connected user's query");
      const Common::Error failure = calls.GetConnectedUserInfo(user_);
      SetOpenStep("the connected user's query");
      if (failure) {
        if (attempts == 0) throw failure;
        if (Common::Error step = RunCredentialsStep(failure, provider)) throw step;
      } else {
        SetOpenStep("the access list's query");
        const Common::Error refused = calls.GetAcl(acl_);
        SetOpenStep("the access list's query");
        // The list stays as it was (all denied when never read) unless this was the last attempt
        // or the link went.
        if (refused && (attempts == 0 || LinkLost(refused))) throw refused;
        if (refused) Common::TraceError(3, refused);
      }
    }
    {
      // A link lost before the open's end fails the open, whatever step noticed it.
      const bool ended = MainStreamEnded();
      std::lock_guard<std::mutex> hold(open_lock_);
      if (lost_ || ended) {
        Common::Error record = Network::OpeningLostError(lost_ && lost_step_ != nullptr ? lost_step_ : open_step_);
        if (lost_error_) record.SetCause(lost_error_);
        throw Common::Error::CreateWithText(VELRUN_TAG(11), kErrorEstablishFailed,
                                            Common::MessageCatalogue::Wide(Common::Msg::BindingEstablishFailed))
            .SetCause(record);
      }
    }

    SetOpenStep(nullptr);
    std::lock_guard<std::mutex> hold(lock_);
    if (attempts == 0 || main_ != nullptr) return;
  }
}

Common::Error AccessPointImpl::RunCredentialsStep(const Common::Error& failure, CredentialsProvider* provider) {
  ConnectorInfo info;
  connector_->GetInfo(info);
  const uint32_t version = Windows::GetVersion();
  if (info.IsLocal != 0 && (version & 0xFF) == 5 && ((version >> 8) & 0xFF) == 0) return failure;
  DropMainConnection();
  if (!connector_->HasNoCredentials() || !ChainHas(failure, kErrorCredentialsNeeded) || provider == nullptr)
    return failure;
  Common::WString user;
  Common::WString password;
  const bool given = provider->AskCredentials(info.TargetName, user, password);
  if (given) connector_->SetCredentials(user, password);
  std::fill(password.begin(), password.end(), u'\0');
  if (!given) return Common::Error::Create(VELRUN_TAG(4), kErrorCredentialsDeclined);
  return Common::Error();
}

void AccessPointImpl::OnClientInfo(const Connectivity::ConnectionInfo& info) {
  std::shared_ptr<Handshake> handshake;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (info.LowestVersion > kConnectivityVersion) stored_error_ = MakeVersionError();
    version_ = std::min<uint8_t>(info.HighestVersion, kConnectivityVersion);
    factory_ = std::make_shared<Communication::ConversationFactoryImpl>(version_);
    handshake = handshake_.lock();
  }
  if (handshake == nullptr) return;
  std::lock_guard<std::mutex> hold(handshake->mutex);
  handshake->negotiated = true;
  handshake->changed.notify_all();
}

bool AccessPointImpl::MainStreamEnded() {
  std::lock_guard<std::mutex> hold(lock_);
  return main_ != nullptr && main_->StreamEnded();
}

void AccessPointImpl::NoteLost(const Common::Error* error) {
  std::lock_guard<std::mutex> hold(open_lock_);
  if (!opening_ || lost_) return;
  lost_ = true;
  lost_step_ = open_step_;
  if (error != nullptr) lost_error_ = *error;
}

void AccessPointImpl::OnLost() {
  connector_->Invalidate();
  DropMainConnection();
  std::shared_ptr<Handshake> handshake;
  {
    std::lock_guard<std::mutex> hold(lock_);
    handshake = handshake_.lock();
  }
  if (handshake == nullptr) return;
  std::lock_guard<std::mutex> hold(handshake->mutex);
  handshake->closed = true;
  handshake->changed.notify_all();
}

void AccessPointImpl::DetachStatusHandler() {
  std::shared_ptr<WrapAccessPointHandler> wrapper;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!wrappers_.empty()) wrapper = wrappers_.back();
  }
  if (wrapper != nullptr && wrapper->Detach() && status_handler_ != nullptr) status_handler_->OnClosed(proxy_);
  status_handler_ = nullptr;
}

void AccessPointImpl::CreateJob(Common::Error& error, std::unique_ptr<Request> request,
                                std::unique_ptr<JobManagement::Job>& job) {
  if (!request) {
    error = Common::Error::Create(VELRUN_TAG(5), kErrorNoRequest);
    return;
  }
  std::shared_ptr<Communication::ConversationFactory> factory;
  {
    std::lock_guard<std::mutex> hold(lock_);
    factory = factory_;
  }
  auto made = std::make_shared<JobImpl>(std::move(request), connector_, std::move(factory), interfaces_);
  {
    // The open's own calls end with it.
    std::lock_guard<std::mutex> hold(open_lock_);
    if (opening_ && open_end_ != OpenEnd::kNone) {
      error = Common::Error::Create(VELRUN_TAG(10), kErrorEstablishFailed);
      return;
    }
    if (opening_) open_jobs_.push_back(made);
  }
  job = std::make_unique<JobProxyImpl>(std::move(made));
  error = Common::Error();
}

void AccessPointImpl::GetInterfaces(Common::Error& error, std::vector<ServiceManagement::InterfaceInfo>& out) {
  out.assign(interfaces_->begin(), interfaces_->end());
  error = Common::Error();
}

void AccessPointImpl::GetInterfaceVersion(Common::Error& error, uint32_t interface_id, uint32_t& version,
                                          uint32_t& min_version) {
  for (const ServiceManagement::InterfaceInfo& info : *interfaces_) {
    if (info.ID != interface_id) continue;
    version = info.Version;
    min_version = info.MinVersion;
    error = Common::Error();
    return;
  }
  error = Common::Error::Create(VELRUN_TAG(6), kErrorInterfaceNotListed);
}

std::unique_ptr<ServerRole> AccessPointImpl::CreateAccessControl() {
  return std::make_unique<ClientAccessControl>(acl_);
}

uint8_t AccessPointImpl::GetConnectivityVersion() {
  std::lock_guard<std::mutex> hold(lock_);
  return version_;
}

}  // namespace Binding
