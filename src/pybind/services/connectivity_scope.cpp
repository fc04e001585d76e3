#include <memory>

#include "pybind/connectivity/connection_protocols.h"
#include "pybind/connectivity/connectivity_service.h"
#include "pybind/connectivity/dml_database.h"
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
  runtime.RegisterComponent(std::make_shared<ConnectionProtocolsComponent>());
  runtime.RegisterComponent(std::make_shared<ConnectionPoolComponent>());
  runtime.RegisterComponent(std::make_shared<StableConnectionRegistryComponent>());
  RegisterServiceClass();
  RegisterDmlDatabaseClass();
}

}  // namespace PyBind
