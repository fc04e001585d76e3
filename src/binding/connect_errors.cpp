#include "binding/connect_errors.h"

#include <vector>

#include "binding/connector.h"
#include "binding/service_errors.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/token_replacer.h"
#include "fs/control_requests.h"
#include "fs/file_object.h"
#include "system/components.h"

namespace Binding {

namespace {

constexpr uint32_t kFileTag = Common::FileTag("binding/connect_errors.cpp");

bool DisplayNameOf(uint32_t code, Common::WString& name) {
  std::string narrow;
  if (Common::GetComponentName(static_cast<int>(code), narrow) || narrow.empty()) return false;
  name = Common::WidenBytes(narrow);
  return true;
}

Common::Error HostError(Common::LineTag tag, uint32_t error_code, uint32_t code, const std::string& computer,
                        const Common::WChar* named, const Common::WChar* unnamed) {
  Common::WString name;
  const Common::WString host = Common::WidenBytes(computer);
  Common::WString text;
  if (DisplayNameOf(code, name)) {
    text = Core::FormatTokens(named, name, host);
  } else {
    // The unnamed texts hold the host as "{1}" (unreachable) or "{0}" (no agent).
    text = Core::FormatTokens(unnamed, host, host);
  }
  return MakeServiceError(tag, error_code, text.c_str(), code);
}

}  // namespace

Common::Error ResolveTargetAddress(const std::string& computer, uint32_t code, Network::SocketAddress& out) {
  const std::vector<Network::SocketAddress> found = Network::SocketAddress::Resolve(computer);
  if (found.empty()) return MakeUnreachableHostError(kErrorUnreachableHost, code, computer);
  for (const Network::SocketAddress& address : found) {
    if (address.Family() == AF_INET && address.length >= 16) {
      out = address;
      return Common::Error();
    }
  }
  out = found.front();
  return Common::Error();
}

Common::Error MakeUnreachableHostError(uint32_t error_code, uint32_t code, const std::string& computer) {
  return HostError(VELRUN_TAG(1), error_code, code, computer,
                   Common::MessageCatalogue::Wide(Common::Msg::BindingUnreachableHostNamed),
                   Common::MessageCatalogue::Wide(Common::Msg::BindingUnreachableHost));
}

Common::Error MakeNoAgentError(uint32_t error_code, uint32_t code, const std::string& computer) {
  return HostError(VELRUN_TAG(2), error_code, code, computer,
                   Common::MessageCatalogue::Wide(Common::Msg::BindingNoAgentNamed),
                   Common::MessageCatalogue::Wide(Common::Msg::BindingNoAgent));
}

void SendComputerCredentials(i_dir& computer, const Common::WString& user, const Common::WString& password) {
  spwd_request request{};
  request.code = control_spwd;
  request.user = user.c_str();
  request.password = password.c_str();
  request.target = nullptr;
  computer.control(&request);
}

}  // namespace Binding
