// The connection protocols: the fixed table of service families a connection can be made to (id,
// short name, Python constant, how an access point to its service is made, the services a
// connection of that family offers), runtime component 1. Making the component publishes PROTO_*
// and SUPPORTED_PROTOCOLS in the scope "connectivity".
#ifndef VELRUN_PYBIND_CONNECTIVITY_CONNECTION_PROTOCOLS_H_
#define VELRUN_PYBIND_CONNECTIVITY_CONNECTION_PROTOCOLS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "binding/access_point.h"

#include "pybind/services/runtime_components.h"

namespace PyBind {

// The services a connection offers (bits of a protocol's service flags).
enum ProtocolServiceFlags : uint32_t {
  kServiceDml = 0x1,
  kServiceTol = 0x2,
  kServiceQarn = 0x4,
  kServiceTolProxy = 0x8,
  kServiceQarnProxy = 0x10,
  kServiceProtectedStorage = 0x100,
};

class ConnectionProtocolsComponent final : public RuntimeComponentBase<ConnectionProtocols, kConnectionProtocolsId> {
 public:
  // Publishes the constants: needs the interpreter lock and the runtime.
  ConnectionProtocolsComponent();
  void Shutdown() override {}

  uint32_t FindByName(const std::string& name) const override;
  std::string GetName(uint32_t id) const override;
  uint32_t GetServiceFlags(uint32_t id) const override;
  std::unique_ptr<Binding::AccessPoint> CreateLocalAccessPoint(
      uint32_t id, Binding::AccessPoint::StatusHandler& handler) const override;
  std::unique_ptr<Binding::AccessPoint> CreateRemoteAccessPoint(
      uint32_t id, const Binding::ConnectionTarget& target, Binding::AccessPoint::StatusHandler& handler) const override;

  // Make an access point to a family's service on this computer or on the target's, or set `error`.
  using LocalFactory = std::unique_ptr<Binding::AccessPoint> (*)(Binding::AccessPoint::StatusHandler* handler,
                                                                 Common::Error* error);
  using RemoteFactory = std::unique_ptr<Binding::AccessPoint> (*)(const Binding::ConnectionTarget& target,
                                                                  Binding::AccessPoint::StatusHandler* handler,
                                                                  Common::Error* error);

 private:
  struct Entry {
    const char* name;
    const char* constant;
    uint32_t flags;
    LocalFactory local;
    RemoteFactory remote;  // null: local only
  };
  // 0x01FA000C for an unknown id.
  const Entry& FindEntry(uint32_t id) const;
  // 0x01FA000D for an unknown id.
  const Entry& Supported(uint32_t id) const;

  std::map<uint32_t, Entry> entries_;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_CONNECTIVITY_CONNECTION_PROTOCOLS_H_
