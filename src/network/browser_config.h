// ComputerBrowserConfig: the network settings of the discovery and the connection procedure
// (ports, multicast groups, this machine's name and system bytes, the authentication service
// class, the encryption policy), loaded from the local machine's registry.
#ifndef VELRUN_NETWORK_BROWSER_CONFIG_H_
#define VELRUN_NETWORK_BROWSER_CONFIG_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "network/session.h"
#include "network/socket.h"

// One side's encryption policy. encryption: 0 off, 1 when possible, 2 required; certificate
// authentication: 0 off, 1 when possible, 2 required.
struct EncryptionHalf {
  uint32_t encryption = 1;
  uint32_t certificate_authentication = 1;
  bool trust_self_signed = true;
};

struct EncryptionSettings {
  EncryptionHalf client;
  // The configured server policy until a server announces its own.
  EncryptionHalf server;
  uint32_t cipher_preference = 0;
  // The one opt-in to unverified servers: anonymous TLS, certificates accepted unexamined with
  // certificate authentication 0, and a user name and password sent outside verified TLS.
  bool AllowUnverifiedServer = false;
};

struct MulticastGroup {
  Network::SocketAddress address;
  uint32_t hop_limit = 0;
};

// The registry keys of the settings (under the local machine hive).
extern const Common::WChar kEncryptionClientPolicyKey[];
extern const Common::WChar kEncryptionServerPolicyKey[];
extern const Common::WChar kEncryptionPolicyKey[];

class ComputerBrowserConfig {
 public:
  // The defaults of a new record: ports 0, no groups, empty texts, both encryption halves
  // {1, 1, true}, cipher preference 0.
  ComputerBrowserConfig() = default;

  // Fills the record from the registry and the system; `with_multicast_groups` adds the discovery's
  // IPv4 and IPv6 groups. Never fails: what cannot be read keeps its default.
  void Load(bool with_multicast_groups);
  // Only what comes from the registry (ports, encryption policy, certificate) and the service
  // classes; the registry is read again only when it changed since the last read.
  void LoadSettings();

  // 0: no UDP discovery (look-ups ask over TCP); 0xFFFFFFFF is accepted as a value.
  uint32_t server_udp_port = 0;
  // The local port of the discovery sockets; 0 any port, 0xFFFFFFFF no discovery sockets.
  uint32_t client_udp_port = 0;
  uint32_t server_tcp_port = 0;
  std::vector<MulticastGroup> multicast_groups;
  Common::WString machine_name;
  std::string service_class;
  // Platform, system kind, system version.
  uint8_t system_bytes[3] = {2, 0, 0};
  EncryptionSettings encryption;
  Common::WString use_certificate;
  std::shared_ptr<Network::Session::StatusCallback> session_status_callback;
  uint32_t session_status_parameter = 0;
  std::string pipe_service_class;
};

constexpr uint32_t kDefaultServerTcpPort = 9876;
constexpr uint32_t kMulticastHopLimit = 32;
extern const char kDiscoveryGroupIPv4[];
extern const char kDiscoveryGroupIPv6[];

// The encryption policy; only the policy keys are read. A value counts when it is a 32-bit number
// in range; an encryption, certificate or cipher value out of range is traced as a warning and the
// default kept.
void ReadEncryptionSettings(EncryptionSettings& out);

// "UseCertificate" of the server or client encryption key; `out` stays as it was when missing.
void ReadUseCertificate(Common::WString& out, bool server_side);

#endif  // VELRUN_NETWORK_BROWSER_CONFIG_H_
