// The runtime components of the service scopes, by id: 1 connection protocols, 2 connection
// registry, 3 messenger registry, 4 stable-connection registry.
//
// Their service interfaces grow with the scopes that use them; for now each component only takes
// its place in the runtime, so start-up and shutdown run in their final order.
#ifndef VELRUN_PYBIND_SERVICES_RUNTIME_COMPONENTS_H_
#define VELRUN_PYBIND_SERVICES_RUNTIME_COMPONENTS_H_

#include "pybind/services/messenger_registry.h"
#include "pycommon/runtime_component.h"

namespace PyBind {

class ConnectionProtocols {
 public:
  virtual ~ConnectionProtocols() = default;
};

class ConnectionRegistry {
 public:
  virtual ~ConnectionRegistry() = default;
};

class StableConnectionRegistry {
 public:
  virtual ~StableConnectionRegistry() = default;
};

class ConnectionProtocolsComponent final : public RuntimeComponentBase<ConnectionProtocols, kConnectionProtocolsId> {
 public:
  void Shutdown() override {}
};

class ConnectionPoolComponent final : public RuntimeComponentBase<ConnectionRegistry, kConnectionRegistryId> {
 public:
  void Shutdown() override {}
};

class StableConnectionRegistryComponent final
    : public RuntimeComponentBase<StableConnectionRegistry, kStableConnectionRegistryId> {
 public:
  void Shutdown() override {}
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_SERVICES_RUNTIME_COMPONENTS_H_
