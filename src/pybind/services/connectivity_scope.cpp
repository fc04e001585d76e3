#include <memory>

#include "pybind/connectivity/connection.h"
#include "pybind/connectivity/connection_pool.h"
#include "pybind/connectivity/connection_protocols.h"
#include "pybind/connectivity/connectivity_service.h"
#include "pybind/connectivity/dml_database.h"
#include "pybind/connectivity/protected_storage_service.h"
#include "pybind/connectivity/stable_connections.h"
#include "pybind/runtime/runtime.h"
#include "pybind/services/runtime_components.h"
#include "pybind/services/scopes.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/services/connectivity_scope.cpp");

}  // namespace

void RegisterConnectivityScope() {
  RuntimeHolder runtime(VELRUN_TAG(1));
  auto protocols = std::make_shared<ConnectionProtocolsComponent>();
  runtime.RegisterComponent(protocols);
  runtime.RegisterComponent(std::make_shared<ConnectionPoolComponent>(protocols));
  runtime.RegisterComponent(std::make_shared<StableConnectionRegistryComponent>());
  RegisterServiceClass();
  RegisterProtectedStorageClass();
  RegisterConnectionClass();
  RegisterDmlDatabaseClass();
}

}  // namespace PyBind
