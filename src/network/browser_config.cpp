#include "network/browser_config.h"

#include <mutex>

#include "common/message_catalogue.h"
#include "common/trace.h"
#include "system/components.h"
#include "windows/hive_watch.h"
#include "windows/registry.h"
#include "windows/win32_types.h"

const Common::WChar kEncryptionClientPolicyKey[] = u"SOFTWARE\\Policies\\Velmora\\Encryption\\Client";
const Common::WChar kEncryptionServerPolicyKey[] = u"SOFTWARE\\Policies\\Velmora\\Encryption\\Server";
const Common::WChar kEncryptionPolicyKey[] = u"SOFTWARE\\Policies\\Velmora\\Encryption";
const char kDiscoveryGroupIPv4[] = "239.255.219.45";
const char kDiscoveryGroupIPv6[] = "FF05::fAA5:741E";

namespace {

constexpr int32_t kTraceWarning = 3;
constexpr int32_t kNetworkModule = 3;
constexpr int32_t kBadSettingNumber = 0x30002;

// The value when it exists as a 32-bit number.
bool ReadNumber(const Windows::Registry& registry, const Common::WChar* key, const Common::WChar* name,
                uint32_t& value) {
  Windows::DWORD type = 0;
  Windows::DWORD data = 0;
  Windows::DWORD size = sizeof(data);
  if (!registry.QueryValue(key, name, &data, size, &type) || type != Windows::REG_DWORD || size != sizeof(data))
    return false;
  value = data;
  return true;
}

void ReadChoice(const Windows::Registry& registry, const Common::WChar* key, const Common::WChar* name,
                uint32_t limit, Common::Msg::Id warning, uint32_t& field) {
  uint32_t value = 0;
  if (!ReadNumber(registry, key, name, value)) return;
  if (value < limit) {
    field = value;
    return;
  }
  Common::TraceMessage(kTraceWarning, kNetworkModule, kBadSettingNumber, Common::CatalogueText(warning).c_str());
}

}  // namespace

void ReadEncryptionSettings(EncryptionSettings& out) {
  out = EncryptionSettings();
  out.client.certificate_authentication = 0;
  out.client.trust_self_signed = false;
  const Windows::Registry registry(Windows::HkeyLocalMachine(), 1, true);
  ReadChoice(registry, kEncryptionClientPolicyKey, u"ClientEncryption", 3, Common::Msg::NetworkBadEncryptionConfig,
             out.client.encryption);
  ReadChoice(registry, kEncryptionClientPolicyKey, u"CertificateAuthentication", 3,
             Common::Msg::NetworkBadAgentAuthMode, out.client.certificate_authentication);
  uint32_t value = 0;
  if (ReadNumber(registry, kEncryptionClientPolicyKey, u"TrustSelfSigned", value)) out.client.trust_self_signed = value != 0;
  if (ReadNumber(registry, kEncryptionClientPolicyKey, u"AllowUnverifiedServer", value))
    out.AllowUnverifiedServer = value != 0;
  ReadChoice(registry, kEncryptionServerPolicyKey, u"ServerEncryption", 3, Common::Msg::NetworkBadEncryptionConfig,
             out.server.encryption);
  ReadChoice(registry, kEncryptionServerPolicyKey, u"CertificateAuthentication", 3,
             Common::Msg::NetworkBadAgentAuthMode, out.server.certificate_authentication);
  ReadChoice(registry, kEncryptionPolicyKey, u"EncryptionCipherPreference", 2, Common::Msg::NetworkBadCipherPreference,
             out.cipher_preference);
}

void ReadUseCertificate(Common::WString& out, bool server_side) {
  Common::WString value;
  const Common::Error error =
      Common::Registry::ReadWideString(Windows::HkeyLocalMachine(),
                                       server_side ? u"Software\\Velmora\\Encryption\\Server"
                                                   : u"Software\\Velmora\\Encryption\\Client",
                                       u"UseCertificate", value);
  if (error.IsEmpty()) out = value;
}

namespace {

// What the settings take from the local machine's registry.
struct RegistrySettings {
  uint32_t server_tcp_port = kDefaultServerTcpPort;
  uint32_t server_udp_port = 0;
  uint32_t client_udp_port = 0;
  EncryptionSettings encryption;
  Common::WString use_certificate;
};

RegistrySettings ReadRegistrySettings() {
  RegistrySettings settings;
  Windows::DWORD value = 0;
  if (Windows::ReadAgentSetting(u"ServerTCPPort", value) && value < 65536) settings.server_tcp_port = value;
  if (Windows::ReadAgentSetting(u"ServerUDPPort", value) && (value < 65536 || value == 0xFFFFFFFFu))
    settings.server_udp_port = value;
  if (Windows::ReadAgentSetting(u"ClientUDPPort", value) &&
      ((value < 65536 && value != settings.server_udp_port) || value == 0 || value == 0xFFFFFFFFu))
    settings.client_udp_port = value;
  ReadEncryptionSettings(settings.encryption);
  ReadUseCertificate(settings.use_certificate, true);
  return settings;
}

// The settings as last read, kept until the local machine's hive changes (in this process or
// another): a connect reads them each time, and reading every value anew cost most of a connect.
RegistrySettings CurrentRegistrySettings() {
  struct Kept {
    std::mutex mutex;
    Windows::RegistryStore::HiveWatch watch{Windows::RegistryStore::Hive::kLocalMachine};
    RegistrySettings settings;
  };
  static Kept* kept = new Kept();  // outlives every static destructor
  std::lock_guard<std::mutex> hold(kept->mutex);
  // Asked before the values are read: a change while they are read shows in the next question.
  if (kept->watch.Changed()) kept->settings = ReadRegistrySettings();
  return kept->settings;
}

}  // namespace

void ComputerBrowserConfig::LoadSettings() {
  service_class = Common::MessageCatalogue::Narrow(Common::Msg::NetworkServiceClass) != nullptr
                      ? Common::MessageCatalogue::Narrow(Common::Msg::NetworkServiceClass)
                      : "";
  pipe_service_class = service_class;
  const RegistrySettings settings = CurrentRegistrySettings();
  server_tcp_port = settings.server_tcp_port;
  server_udp_port = settings.server_udp_port;
  client_udp_port = settings.client_udp_port;
  encryption = settings.encryption;
  if (!settings.use_certificate.empty()) use_certificate = settings.use_certificate;
}

void ComputerBrowserConfig::Load(bool with_multicast_groups) {
  multicast_groups.clear();
  if (with_multicast_groups) {
    const Network::SocketAddress groups[] = {Network::SocketAddress::ResolveFirst(kDiscoveryGroupIPv4, AF_INET),
                                             Network::SocketAddress::ResolveFirst(kDiscoveryGroupIPv6, AF_INET6)};
    for (const Network::SocketAddress& group : groups) {
      if (!group.IsEmpty()) multicast_groups.push_back(MulticastGroup{group, kMulticastHopLimit});
    }
  }
  machine_name = Network::GetComputerName();
  LoadSettings();

  // This layer reports an NT 6.1 workstation.
  system_bytes[0] = 2;
  system_bytes[1] = 2;
  system_bytes[2] = 61;
}
