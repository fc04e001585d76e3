#include "binding/local_endpoints.h"

#include <atomic>
#include <mutex>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "network/interfaces.h"
#include "network/socket.h"
#include "system/components.h"
#include "windows/version.h"

namespace Binding {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("binding/local_endpoints.cpp");
constexpr size_t kMaxAddressText = 64;

// Index of the family's texts: ZOQ, QOF, XEQ, QELT, then the agent's for every other code.
size_t MessageIndex(uint32_t code) {
  switch (code) {
    case 35: return 0;
    case 33: return 1;
    case 34: return 2;
    case 45: return 3;
    default: return 4;
  }
}

const Common::Msg::Id kFailureTexts[] = {
    Common::Msg::BindingLocalConnectionFailedZoq, Common::Msg::BindingLocalConnectionFailedQof,
    Common::Msg::BindingLocalConnectionFailedXeq, Common::Msg::BindingLocalConnectionFailedQelt,
    Common::Msg::BindingConnectionFailedAgent};
const Common::Msg::Id kLostTexts[] = {Common::Msg::BindingConnectionLostZoq, Common::Msg::BindingConnectionLostQof,
                                      Common::Msg::BindingConnectionLostXeq, Common::Msg::BindingConnectionLostQelt,
                                      Common::Msg::BindingConnectionLost};

// The numeric text of an address, or empty when it has none of at most 64 characters.
std::string AddressText(const Network::SocketAddress& address) {
  if (address.IsEmpty()) return std::string();
  std::string text = address.ToText();
  return text.size() <= kMaxAddressText ? text : std::string();
}

std::mutex g_addresses_lock;
std::atomic<const std::vector<std::string>*> g_addresses{nullptr};

}  // namespace

std::optional<std::string> GetLocalPipeName(uint32_t code) {
  switch (code) {
    case 33: return std::string("local_dyr_pipe");
    case 34: return std::string("local_ulb_pipe");
    case 35: return std::string("local_zoq_pipe");
    case 39: return std::string("local_console_test_automation_pipe");
    case 42: return std::string("local_wenk_pipe");
    case 45: return std::string("local_qelt_pipe");
    case 46: return std::string("local_dml_host_pipe");
    case 49: return std::string("local_lodger_service_pipe");
    default: return std::nullopt;
  }
}

Common::WString GetLocalConnectionErrorText(uint32_t code) {
  // A local open reaches a service's own pipe, never the agent: every family's text names it.
  if (MessageIndex(code) == 4) {
    return Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::BindingLocalConnectionFailedGeneric),
                              GetServiceDisplayName(code));
  }
  return Common::MessageCatalogue::Wide(kFailureTexts[MessageIndex(code)]);
}

const Common::WChar* GetConnectionLostText(uint32_t code) {
  return Common::MessageCatalogue::Wide(kLostTexts[MessageIndex(code)]);
}

Common::WString GetServiceDisplayName(uint32_t code) {
  switch (code) {
    case 33: return Common::MessageCatalogue::Wide(Common::Msg::BindingServiceNameQof);
    case 34: return Common::MessageCatalogue::Wide(Common::Msg::BindingServiceNameXeq);
    case 35: return Common::MessageCatalogue::Wide(Common::Msg::BindingServiceNameZoq);
    case 45: return Common::MessageCatalogue::Wide(Common::Msg::BindingServiceNameQelt);
    default:
      return Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::BindingServiceNameGeneric),
                                static_cast<int>(code));
  }
}

bool IsElevationCapableOs() {
  static const uint8_t major = static_cast<uint8_t>(Windows::GetVersion() & 0xFF);
  return major > 5;
}

bool IsQofServiceProcess() {
  int code = 0;
  return !Common::GetServiceModuleType(code) && code == 33;
}

std::pair<std::string, std::string> SplitScheme(const std::string& text) {
  const size_t separator = text.find("://");
  if (separator == std::string::npos) return {std::string(), text};
  std::string scheme = text.substr(0, separator);
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return {scheme, text.substr(separator + 3)};
}

namespace Detail {

std::vector<std::string> LocalAddressesOf(const std::vector<InterfaceRecord>& interfaces) {
  std::vector<std::string> list;
  for (const InterfaceRecord& record : interfaces) {
    for (const InterfaceAddress& entry : record.addresses) {
      std::string text = AddressText(entry.address);
      if (text.empty()) {
        Common::TraceError(3, Common::Error::CreateWithText(
                                  VELRUN_TAG(1), kErrorLocalAddresses,
                                  Common::MessageCatalogue::Wide(Common::Msg::BindingInterfaceAddressesFailed)));
        continue;
      }
      list.push_back(std::move(text));
    }
  }
  list.push_back("127.0.0.1");
  list.push_back("::1");
  return list;
}

}  // namespace Detail

const std::vector<std::string>& GetLocalAddresses() {
  if (const std::vector<std::string>* list = g_addresses.load(std::memory_order_acquire)) return *list;
  std::lock_guard<std::mutex> hold(g_addresses_lock);
  if (const std::vector<std::string>* list = g_addresses.load(std::memory_order_acquire)) return *list;
  std::vector<InterfaceRecord> interfaces;
  if (!EnumerateInterfaces(interfaces, 0)) {
    throw Common::Error::CreateWithText(VELRUN_TAG(2), kErrorLocalAddresses,
                                        Common::MessageCatalogue::Wide(Common::Msg::BindingInterfacesFailed));
  }
  // Kept for the life of the process.
  const auto* list = new std::vector<std::string>(Detail::LocalAddressesOf(interfaces));
  g_addresses.store(list, std::memory_order_release);
  return *list;
}

bool IsLocalHost(const std::string& name) {
  std::string first;
  for (const Network::SocketAddress& address : Network::SocketAddress::Resolve(name)) {
    first = AddressText(address);
    if (!first.empty()) break;
  }
  if (first.empty()) {
    throw Common::Error::CreateWithText(VELRUN_TAG(3), kErrorInvalidAddress,
                                        Common::MessageCatalogue::Wide(Common::Msg::BindingInvalidAddress));
  }
  if (first.compare(0, 4, "127.") == 0) return true;
  for (const std::string& local : GetLocalAddresses()) {
    if (local == first) return true;
  }
  return false;
}

std::string ReplaceLoopbackPeer(const std::string& address) {
  if (address != "127.0.0.1" && address != "::1") return address;
  const std::vector<std::string>& local = GetLocalAddresses();
  return local.empty() ? address : local.front();
}

}  // namespace Binding
