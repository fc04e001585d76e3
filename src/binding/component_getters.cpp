#include "binding/component_getters.h"

#include "binding/binder.h"
#include "binding/local_endpoints.h"
#include "binding/service_browser.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "network/browser_config.h"
#include "network/opening.h"

namespace Binding {

namespace {

constexpr uint32_t kFileTag = Common::FileTag("binding/component_getters.cpp");

// A getter's failure as callers that only trace it see it.
void TraceFailure(Common::LineTag tag, const Common::Error& failure) {
  Common::TraceError(1, Common::Error::Create(tag, kErrorEstablishFailed).SetCause(failure));
}

// The computer and port a remote open goes to, as the caller named them: the port written after the
// name, else the target's, else the agents' configured one.
std::string RemoteRoad(const ConnectionTarget& target) {
  std::string computer = target.ComputerName;
  uint32_t port = target.Port;
  SplitComputerPort(computer, port);
  if (port == 0) port = GetNetworkSettings().server_tcp_port;
  return computer + ":" + std::to_string(port);
}

}  // namespace

std::unique_ptr<AccessPoint> GetLocalAccessPoint(uint32_t code, AccessPoint::StatusHandler* handler,
                                                 Common::Error* error) {
  // Each read of the opening waits at most the open wait; a failure says which step waited.
  Network::OpeningScope opening("the connect");
  std::unique_ptr<ServiceBrowser> browser;
  Common::Error result;
  CreateBinder()->CreateLocalServiceBrowser(result, 1, browser);
  std::unique_ptr<AccessPoint> access_point;
  if (result) {
    result = Common::Error::CreateWithText(VELRUN_TAG(1), kErrorLocalBrowserForConnect,
                                           Common::MessageCatalogue::Wide(Common::Msg::BindingNoLocalBrowser))
                 .SetCause(Common::Error::CreateWithText(
                               VELRUN_TAG(2), kErrorLocalBrowser,
                               Common::MessageCatalogue::Wide(Common::Msg::BindingLocalBrowserBindingFailed))
                               .SetCause(result));
  } else {
    result = browser->Connect(code, handler, access_point);
    browser.reset();
  }
  if (result) {
    result = Network::AddOpeningFailure(result);
    TraceFailure(VELRUN_TAG(3), result);
    access_point.reset();
  }
  if (error != nullptr) *error = result;
  return access_point;
}

std::unique_ptr<AccessPoint> GetRemoteAccessPoint(uint32_t code, const ConnectionTarget& target,
                                                  AccessPoint::StatusHandler* handler, Common::Error* error) {
  Network::OpeningScope opening("the connect");
  std::unique_ptr<ServiceBrowser> browser;
  Common::Error result;
  CreateBinder()->CreateServiceBrowser(result, target, browser);
  std::unique_ptr<AccessPoint> access_point;
  if (!result) {
    result = browser->Connect(code, handler, access_point);
    browser.reset();
  }
  if (result) {
    result = Common::Error::CreateWithText(
                 VELRUN_TAG(4), kErrorEstablishFailed,
                 Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::BindingRemoteEstablishFailed),
                                    GetServiceDisplayName(code), Common::WidenBytes(RemoteRoad(target))))
                 .SetCause(Network::AddOpeningFailure(result));
    Common::TraceError(1, result);
    access_point.reset();
  }
  if (error != nullptr) *error = result;
  return access_point;
}

std::unique_ptr<AccessPoint> GetLocalZoqAccessPoint(AccessPoint::StatusHandler* handler, Common::Error* error) {
  return GetLocalAccessPoint(35, handler, error);
}
std::unique_ptr<AccessPoint> GetLocalQeltAccessPoint(AccessPoint::StatusHandler* handler, Common::Error* error) {
  return GetLocalAccessPoint(45, handler, error);
}
std::unique_ptr<AccessPoint> GetLocalDmlAccessPoint(AccessPoint::StatusHandler* handler, Common::Error* error) {
  return GetLocalAccessPoint(46, handler, error);
}
std::unique_ptr<AccessPoint> GetLocalQofAccessPoint(AccessPoint::StatusHandler* handler, Common::Error* error) {
  return GetLocalAccessPoint(33, handler, error);
}
std::unique_ptr<AccessPoint> GetLocalXeqAccessPoint(AccessPoint::StatusHandler* handler, Common::Error* error) {
  return GetLocalAccessPoint(34, handler, error);
}
std::unique_ptr<AccessPoint> GetRemoteZoqAccessPoint(const ConnectionTarget& target,
                                                     AccessPoint::StatusHandler* handler, Common::Error* error) {
  return GetRemoteAccessPoint(35, target, handler, error);
}
std::unique_ptr<AccessPoint> GetRemoteQofAccessPoint(const ConnectionTarget& target,
                                                     AccessPoint::StatusHandler* handler, Common::Error* error) {
  return GetRemoteAccessPoint(33, target, handler, error);
}
std::unique_ptr<AccessPoint> GetRemoteXeqAccessPoint(const ConnectionTarget& target,
                                                     AccessPoint::StatusHandler* handler, Common::Error* error) {
  return GetRemoteAccessPoint(34, target, handler, error);
}

}  // namespace Binding
