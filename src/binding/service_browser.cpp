#include "binding/service_browser.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "binding/access_point_impl.h"
#include "binding/agent_connector.h"
#include "binding/binder.h"
#include "binding/comp_ident_guards.h"
#include "binding/connect_errors.h"
#include "binding/local_endpoints.h"
#include "binding/pipe_connector.h"
#include "binding/service_errors.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/trace.h"
#include "connectivity/current_token.h"
#include "network/computer_browser.h"
#include "network/computer_discovery.h"
#include "network/computer_identifier.h"
#include "system/components.h"

namespace Binding {

namespace {

constexpr uint32_t kFileTag = Common::FileTag("binding/service_browser.cpp");
constexpr uint32_t kServiceProcess = 43;
constexpr uint32_t kDmlHost = 46;
// What the agent answers when the family is not there.
constexpr uint32_t kErrorAgentPreparation = 0x30431;

// The families of the component table with the versions this program speaks, in table order.
struct Family {
  uint16_t code;
  uint16_t lowest;
  uint16_t highest;
};
constexpr Family kFamilies[] = {{33, 1, 2}, {35, 1, 2}, {34, 1, 2}, {39, 1, 2}, {42, 2, 2},
                                {43, 2, 2}, {45, 2, 2}, {46, 2, 2}, {49, 2, 2}};
static_assert(sizeof(kFamilies) / sizeof(kFamilies[0]) == Common::kComponentCount, "one entry per component");

Common::Error FamilyOf(uint32_t code, const Family*& out) {
  size_t index = 0;
  if (Common::Error error = Common::ComponentIndexById(static_cast<int>(code), index)) return error;
  out = &kFamilies[index];
  return Common::Error();
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string TrimNarrow(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

Common::Error ConnectionInfoForCaller(Connectivity::ConnectionInfo& info) {
  info = Connectivity::ConnectionInfo();
  std::unique_ptr<Connectivity::SecurityToken> token;
  if (Common::Error error = Connectivity::GetCurrentTokenOrError(token)) return error;
  bool administrator = false;
  if (Common::Error error = Connectivity::IsAdministrator(*token, administrator)) return error;
  info.IsAdministrator = administrator ? 1 : 0;
  return Common::Error();
}

// Wraps `connector` into a ready access point and tells the observer.
Common::Error MakeAccessPoint(uint32_t code, std::unique_ptr<Connector> connector,
                              AccessPoint::StatusHandler* observer, std::unique_ptr<AccessPoint>& out) {
  try {
    out = AccessPointImpl::Create(code, std::move(connector), observer);
  } catch (const Common::Error& error) {
    return error;
  }
  if (observer != nullptr) observer->OnConnected(out.get());
  return Common::Error();
}

// Makes the pipe connector of a local connection.
using PipeConnectorCreator = std::function<std::unique_ptr<Connector>(
    uint32_t code, uint16_t version, const Connectivity::ConnectionInfo& info, bool elevate)>;

Common::Error ConnectWithCreator(uint32_t code, AccessPoint::StatusHandler* observer, bool elevate,
                                 const PipeConnectorCreator& create, std::unique_ptr<AccessPoint>& out) {
  Connectivity::ConnectionInfo info;
  if (Common::Error error = ConnectionInfoForCaller(info)) return error;
  uint16_t version = 0;
  if (Common::Error error = GetLocalPipeVersion(code, version)) return error;
  try {
    return MakeAccessPoint(code, create(code, version, info, elevate), observer, out);
  } catch (const Common::Error& error) {
    return error;
  }
}

// A computer known to the browser by `name` (its first IPv4 address, else its first) and `port`;
// its connects go to that address and port.
std::unique_ptr<ComputerIdentifier> FindComputer(ComputerBrowser& computers, const std::string& name, uint32_t port) {
  Network::SocketAddress address;
  // A number above 65535 is no port: cut to 16 bits it would reach another one.
  if (port > 65535 || ResolveTargetAddress(name, 0, address)) return nullptr;
  if (port != 0) address.SetPort(static_cast<uint16_t>(port));
  Network::SocketAddress reached;
  ComputerIdentifierPrivateData* record = computers.Engine()->LookUpComputer(address, name.c_str(), &reached);
  if (record == nullptr) return nullptr;
  auto identifier = std::make_unique<ComputerIdentifier>(record, reached);
  record->Release();
  return identifier;
}

// Gives the computer object of `computer` the user name and password; false when it refuses them
// (`refusal` then holds its error) or there is no object (`refusal` stays empty).
bool StoreCredentials(ComputerBrowser& computers, ComputerIdentifier& computer, const Common::WString& user,
                      const Common::WString& password, bool& no_object, Common::Error& refusal) {
  file_object::release_ptr<i_dir> directory(computers.open_dir_id(&computer));
  no_object = directory == nullptr;
  if (no_object) return false;
  SendComputerCredentials(*directory, user, password);
  if (directory->failed()) {
    refusal = directory->error();
    return false;
  }
  return true;
}

// Test support: with VELRUN_TEST_FORCE_TCP set (not empty), no computer is taken as this one, so
// tests reach the agent road over TCP through "127.0.0.1".
bool ForceTcp() {
  const char* value = std::getenv("VELRUN_TEST_FORCE_TCP");
  return value != nullptr && value[0] != '\0';
}

}  // namespace

// The local families' listing: made on the first call; a failure to make it is final.
class LocalServiceBrowserImpl::LazyServiceListGetter {
 public:
  explicit LazyServiceListGetter(BinderFactory binders) : binders_(std::move(binders)) {}

  Common::Error GetList(std::vector<uint16_t>& codes) {
    if (!started_) {
      started_ = true;
      Common::Error error;
      std::unique_ptr<Binder> binder = binders_ ? binders_() : CreateBinder();
      ConnectionTarget target;
      target.ComputerName = "localhost";
      if (binder == nullptr) {
        error = Common::Error::Create(VELRUN_TAG(1), kErrorLocalBinding);
      } else {
        binder->CreateServiceBrowser(error, target, browser_);
      }
      if (!error && browser_ == nullptr) error = Common::Error::Create(VELRUN_TAG(2), kErrorLocalBinding);
      if (error) {
        stored_ = Common::Error::CreateWithText(
                      VELRUN_TAG(3), kErrorLocalBinding,
                      Common::MessageCatalogue::Wide(Common::Msg::BindingLocalServicesBindingFailed))
                      .SetCause(error);
        browser_.reset();
      }
    }
    if (browser_ == nullptr) return stored_;
    if (Common::Error error = browser_->ListServices(codes)) {
      return Common::Error::CreateWithText(VELRUN_TAG(4), kErrorLocalListing,
                                           Common::MessageCatalogue::Wide(Common::Msg::BindingLocalServicesFailed))
          .SetCause(error);
    }
    return Common::Error();
  }

 private:
  BinderFactory binders_;
  bool started_ = false;
  std::unique_ptr<ServiceBrowser> browser_;
  Common::Error stored_;
};

ServiceBrowserImpl::ServiceBrowserImpl(std::shared_ptr<ComputerBrowser> computers, const ConnectionTarget& target)
    : computers_(std::move(computers)), target_(target) {
  target_.ComputerName = TrimNarrow(target_.ComputerName);
  if (target_.ComputerName.find("://") != std::string::npos) {
    std::pair<std::string, std::string> split = SplitScheme(target_.ComputerName);
    scheme_ = std::make_unique<Scheme>(Scheme{std::move(split.first), std::move(split.second)});
    target_.ComputerName = scheme_->host;
  }
  display_name_ = Common::WidenBytes(target_.ComputerName);
  if (target_.Port != 0) display_name_ += u":" + Common::WidenBytes(std::to_string(target_.Port));
}

ServiceBrowserImpl::~ServiceBrowserImpl() = default;

std::string ServiceBrowserImpl::GetTargetComputerName() {
  std::lock_guard<std::mutex> hold(lock_);
  return target_.ComputerName;
}

bool ServiceBrowserImpl::IsLocal() {
  std::lock_guard<std::mutex> hold(lock_);
  return local_;
}

void ServiceBrowserImpl::ResolveLocal() {
  std::lock_guard<std::mutex> hold(lock_);
  if (local_tested_) return;
  local_tested_ = true;
  if (ForceTcp()) return;
  try {
    if (IsLocalHost(target_.ComputerName)) {
      local_ = true;
      target_.ComputerName = "localhost";
    }
  } catch (const Common::Error&) {
    // A name that does not resolve is looked up as it is; the lookup reports it.
  }
}

Common::Error ServiceBrowserImpl::GetComputerName(Common::WString& name) {
  std::unique_ptr<ComputerIdentifier> computer =
      computers_ != nullptr ? FindComputer(*computers_, GetTargetComputerName(), target_.Port) : nullptr;
  if (computer == nullptr) return Common::Error::Create(VELRUN_TAG(10), kErrorNoComputerName);
  name = computer->GetName();
  return Common::Error();
}

Common::Error ServiceBrowserImpl::ListServices(std::vector<uint16_t>& codes) {
  ResolveLocal();
  codes.clear();
  const std::string name = GetTargetComputerName();
  std::unique_ptr<ComputerIdentifier> computer =
      computers_ != nullptr ? FindComputer(*computers_, name, target_.Port) : nullptr;
  if (computer == nullptr) return Common::Error::Create(VELRUN_TAG(11), kErrorBrowseComputer);
  Network::SocketAddress identity;
  if (!computer->GetFirstAddress(identity)) {
    return MakeUnreachableHostError(kErrorUnreachableHost, 0, name);
  }
  std::shared_ptr<std::mutex> identity_lock = Detail::CompIdentGuards::Get()->Acquire(identity);
  std::lock_guard<std::mutex> hold(*identity_lock);
  bool no_object = false;
  Common::Error refusal;
  if (!StoreCredentials(*computers_, *computer, target_.UserName, target_.Password, no_object, refusal)) {
    return Common::Error::Create(no_object ? VELRUN_TAG(12) : VELRUN_TAG(13), kErrorBrowseComputer).SetCause(refusal);
  }
  for (const Family& family : kFamilies) {
    uint16_t negotiated = 0;
    if (computer->SupportsComponent(family.code, family.lowest, family.highest, negotiated))
      codes.push_back(family.code);
  }
  return Common::Error();
}

Common::Error ServiceBrowserImpl::Connect(uint32_t code, AccessPoint::StatusHandler* observer,
                                          std::unique_ptr<AccessPoint>& out) {
  ResolveLocal();
  if (scheme_ != nullptr) {
    return MakeComponentError(VELRUN_TAG(20), kErrorSchemeUnsupported, Common::WidenBytes(scheme_->scheme).c_str(),
                              code);
  }
  const Family* family = nullptr;
  if (Common::Error error = FamilyOf(code, family)) return error;
  const std::string name = GetTargetComputerName();
  const bool local = IsLocal();
  Network::SocketAddress address;
  if (Common::Error error = ResolveTargetAddress(name, code, address)) return error;
  if (target_.Port > 65535) return MakeUnreachableHostError(kErrorComputerNotFound, code, name);
  if (target_.Port != 0) address.SetPort(static_cast<uint16_t>(target_.Port));
  std::shared_ptr<ComputerIdentifier> computer;
  if (computers_ != nullptr) computer.reset(computers_->Engine()->FindComputerByAddress(address));
  if (computer == nullptr) return MakeUnreachableHostError(kErrorComputerNotFound, code, name);
  Network::SocketAddress identity;
  if (!computer->GetFirstAddress(identity)) return MakeUnreachableHostError(kErrorUnreachableHost, code, name);

  std::shared_ptr<std::mutex> identity_lock = Detail::CompIdentGuards::Get()->Acquire(identity);
  std::unique_ptr<Connector> connector;
  const bool has_override = target_.Options.count(code) != 0;
  {
    std::lock_guard<std::mutex> hold(*identity_lock);
    bool no_object = false;
    Common::Error refusal;
    if (!StoreCredentials(*computers_, *computer, target_.UserName, target_.Password, no_object, refusal)) {
      if (no_object) return MakeNoAgentError(kErrorEstablishFailed, code, name);
      return MakeServiceError(VELRUN_TAG(21), kErrorEstablishFailed,
                              Common::MessageCatalogue::Wide(Common::Msg::BindingAgentCredentialsRefused), code)
          .SetCause(refusal);
    }
    Connectivity::ConnectionInfo info;
    if (Common::Error error = ConnectionInfoForCaller(info)) return error;
    const Common::WString target_name = Common::WidenBytes(name);
    if (local && !IsQofServiceProcess() && IsElevationCapableOs() && !has_override) {
      uint16_t version = 0;
      if (Common::Error error = GetLocalPipeVersion(code, version)) return error;
      Common::WString user = computer->GetUserName();
      Common::WString password = computer->GetPassword();
      connector = MakePipeConnector(target_name, code, version, info, false, user, password);
      std::fill(password.begin(), password.end(), u'\0');
    } else {
      uint16_t negotiated = 0;
      if (!computer->SupportsComponent(family->code, family->lowest, family->highest, negotiated)) {
        return MakeComponentError(VELRUN_TAG(22), kErrorEstablishFailed,
                                  Common::MessageCatalogue::Wide(Common::Msg::NetworkServiceUnavailable), code)
            .SetCause(Common::Error::CreateWithText(
                VELRUN_TAG(23), kErrorAgentPreparation,
                Common::MessageCatalogue::Wide(Common::Msg::BindingEstablishFailed)));
      }
      connector = MakeAgentConnector(target_name, code, negotiated, computers_, computer, identity_lock,
                                     target_.UserName, target_.Password, info);
    }
  }
  // The access point's first connect takes the identity lock itself (agent connector).
  return MakeAccessPoint(code, std::move(connector), observer, out);
}

LocalServiceBrowserImpl::LocalServiceBrowserImpl(bool elevate, BinderFactory binders)
    : elevate_(elevate), lister_(std::make_unique<LazyServiceListGetter>(std::move(binders))) {}

LocalServiceBrowserImpl::~LocalServiceBrowserImpl() = default;

Common::Error LocalServiceBrowserImpl::GetComputerName(Common::WString& name) {
  name = u"localhost";
  return Common::Error();
}

Common::Error LocalServiceBrowserImpl::ListServices(std::vector<uint16_t>& codes) {
  codes.clear();
  return lister_->GetList(codes);
}

Common::Error LocalServiceBrowserImpl::Connect(uint32_t code, AccessPoint::StatusHandler* observer,
                                               std::unique_ptr<AccessPoint>& out) {
  return ConnectLocal(code, observer, elevate_, out);
}

Common::Error GetLocalPipeVersion(uint32_t code, uint16_t& version) {
  if (code == kDmlHost) {
    version = 2;
    return Common::Error();
  }
  const Family* family = nullptr;
  if (Common::Error error = FamilyOf(code, family)) return error;
  uint16_t configured = 0;
  if (Common::Error error = Common::GetPipeVersion(static_cast<int>(code), configured)) return error;
  version = std::min(configured, family->highest);
  if (code == kServiceProcess) version = std::max<uint16_t>(version, 2);
  return Common::Error();
}

Common::Error ConnectLocal(uint32_t code, AccessPoint::StatusHandler* observer, bool elevate,
                          std::unique_ptr<AccessPoint>& out) {
  return ConnectWithCreator(
      code, observer, elevate,
      [](uint32_t family, uint16_t version, const Connectivity::ConnectionInfo& info, bool elevated) {
        return MakePipeConnector(u"localhost", family, version, info, elevated);
      },
      out);
}

Common::Error ConnectToProcess(const std::string& pipe_name, AccessPoint::StatusHandler* observer,
                               std::unique_ptr<AccessPoint>& out) {
  return ConnectWithCreator(
      kServiceProcess, observer, false,
      [&pipe_name](uint32_t, uint16_t version, const Connectivity::ConnectionInfo& info, bool elevated) {
        return MakeProcessPipeConnector(pipe_name, version, info, elevated);
      },
      out);
}

}  // namespace Binding
