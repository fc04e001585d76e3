// Binding::BaseConnector: what both kinds of connector share: the service it reaches (target
// name, component code, connectivity version), the connection info every new connection is built
// with, the stored credentials and the invalidated flag.
#ifndef VELRUN_BINDING_BASE_CONNECTOR_H_
#define VELRUN_BINDING_BASE_CONNECTOR_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "binding/connector.h"
#include "connectivity/client_info.h"

namespace Binding {

class BaseConnector : public Connector {
 public:
  BaseConnector(Common::WString target_name, uint32_t code, uint32_t version, Connectivity::ConnectionInfo info,
                Common::WString user, Common::WString password);
  // Wipes the stored password.
  ~BaseConnector() override;

  // Invalidated: 0xAD0012 with the family's connection-lost text and "ServiceID"; else DoConnect.
  void Connect(Common::Error& error, std::unique_ptr<Connectivity::Connection>& connection,
               CredentialsProvider* provider, ConnectContext* context) final;
  void Invalidate() override;
  bool HasNoCredentials() override;
  void SetCredentials(const Common::WString& user, const Common::WString& password) override;

  uint32_t GetComponentCode() const { return code_; }

 protected:
  virtual void DoConnect(Common::Error& error, std::unique_ptr<Connectivity::Connection>& connection,
                         CredentialsProvider* provider, ConnectContext* context) = 0;

  // Copies taken under the credentials lock.
  void GetCredentials(Common::WString& user, Common::WString& password);
  // Whether `user` and `password` differ from the stored ones; stores them.
  bool StoreCredentials(const Common::WString& user, const Common::WString& password);

  const Common::WString target_name_;
  const uint32_t code_;
  const uint32_t version_;
  const Connectivity::ConnectionInfo info_;

 private:
  std::mutex credentials_lock_;
  Common::WString user_;
  Common::WString password_;
  std::atomic<int32_t> invalidated_{0};
};

// Overwrites a secret before its storage is let go.
void WipeSecret(Common::WString& secret);

}  // namespace Binding

#endif  // VELRUN_BINDING_BASE_CONNECTOR_H_
