#include "pybind/connectivity/connectivity_service.h"

#include <boost/python/class.hpp>
#include <boost/python/scope.hpp>
#include <memory>

#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/connectivity/connectivity_service.cpp");

namespace bp = boost::python;

bp::object Id(ConnectivityService& self) { return self.GetId(); }
bp::object UserData(ConnectivityService& self) { return self.GetUserData(); }
bp::object ServiceId(ConnectivityService& self) { return self.GetServiceId(); }
bp::object ServiceName(ConnectivityService& self) { return self.GetServiceName(); }
bp::object DmlOf(ConnectivityService& self) { return self.GetDml(); }
bp::object QarnOf(ConnectivityService& self) { return self.GetQarn(); }
bp::object TolOf(ConnectivityService& self) { return self.GetTol(); }
bp::object ProtectedStorageOf(ConnectivityService& self) { return self.GetProtectedStorage(); }

}  // namespace

void RegisterServiceClass() {
  RuntimeHolder runtime(VELRUN_TAG(1));
  bp::scope in_connectivity(runtime.GetNamespaceSelector().GetConnectivityScope());
  bp::object service = bp::class_<ConnectivityService, std::shared_ptr<ConnectivityService>, boost::noncopyable>(
      "Service", "A connection's services: its id, user data and protocol.", bp::no_init);
  DefProperty<Method<&Id>>(service, "id", "The connection id (a Guid).");
  DefProperty<Method<&UserData>>(service, "user_data", "The object given with the connection (None without).");
  DefProperty<Method<&ServiceId>>(service, "service_id", "The protocol id.");
  DefProperty<Method<&ServiceName>>(service, "service_name", "The protocol's short name.");
  DefProperty<Method<&DmlOf>>(service, "dml", "A new DmlService of the connection.");
  DefProperty<Method<&QarnOf>>(service, "qarn", "A new QarnService of the connection's item tree.");
  DefProperty<Method<&TolOf>>(service, "tol", "A new TolService of the connection's activities.");
  DefProperty<Method<&ProtectedStorageOf>>(service, "protected_storage",
                                           "A new ProtectedStorage of the connection's credentials resolver.");
}

}  // namespace PyBind
