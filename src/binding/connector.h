// Binding::Connector: opens new connections to one service (one component code on one computer).
// An access point takes its main connection from it and every remote job one connection of its
// own; it is shared by the access point and its jobs, so Connect may run on several threads at
// once. Binding::ConnectorInfo describes the service it reaches.
#ifndef VELRUN_BINDING_CONNECTOR_H_
#define VELRUN_BINDING_CONNECTOR_H_

#include <cstdint>
#include <memory>

#include "binding/credentials_provider.h"
#include "common/error.h"
#include "common/types.h"
#include "connectivity/connection.h"

namespace Network {
class CheckCertificateCallback;
}  // namespace Network

namespace Binding {

// What the owner of an access point hands its connector unchanged for a connect through an agent.
struct ConnectContext {
  // Checks the agent's certificate beyond the usual ones; null for none.
  Network::CheckCertificateCallback* certificate_check = nullptr;
};

struct ConnectorInfo {
  uint32_t IsLocal = 0;        // 1 when the peer is this computer
  Common::WString HostName;
  Common::WString TargetName;  // the computer name the connector was made for
  uint32_t Version = 0;        // the service's connectivity version; above 1 the peer negotiates
};

class Connector {
 public:
  virtual ~Connector() = default;
  // A new connection into `connection` (replacing what it held) on success. `provider` and
  // `context` may be null. Once invalidated: 0xAD0012 with the family's connection-lost text.
  virtual void Connect(Common::Error& error, std::unique_ptr<Connectivity::Connection>& connection,
                       CredentialsProvider* provider, ConnectContext* context) = 0;
  virtual void GetInfo(ConnectorInfo& info) = 0;
  // For good: every later Connect fails.
  virtual void Invalidate() = 0;
  // True when both the stored user name and password are empty.
  virtual bool HasNoCredentials() = 0;
  virtual void SetCredentials(const Common::WString& user, const Common::WString& password) = 0;
};

// Error codes of connecting (module 0xAD).
constexpr uint32_t kErrorChannelFailed = 0xAD0001;
constexpr uint32_t kErrorEstablishFailed = 0xAD0003;
constexpr uint32_t kErrorNoEndpoint = 0xAD0004;
constexpr uint32_t kErrorUnreachableHost = 0xAD0011;
constexpr uint32_t kErrorConnectionLost = 0xAD0012;
constexpr uint32_t kErrorElevatedLogon = 0xAD0014;
constexpr uint32_t kErrorLogon = 0xAD0016;
// A logon refused for a wrong password, or access denied: what makes a connector ask for credentials.
constexpr uint32_t kErrorLogonFailure = 0x40014;

}  // namespace Binding

#endif  // VELRUN_BINDING_CONNECTOR_H_
