// velrun.connectivity.Service: what scripts see of any connection, opened by a script or provided
// by a host: its id, user data, protocol id and name, and the service objects of its scopes.
#ifndef VELRUN_PYBIND_CONNECTIVITY_CONNECTIVITY_SERVICE_H_
#define VELRUN_PYBIND_CONNECTIVITY_CONNECTIVITY_SERVICE_H_

#include <boost/python/object.hpp>

namespace PyBind {

class ConnectivityService {
 public:
  virtual ~ConnectivityService() = default;
  // New references.
  virtual boost::python::object GetId() = 0;
  virtual boost::python::object GetUserData() = 0;
  virtual boost::python::object GetServiceId() = 0;
  virtual boost::python::object GetServiceName() = 0;
  // A new DmlService over the connection's Dml messengers.
  virtual boost::python::object GetDml() = 0;
  // A new QarnService over the connection's item tree.
  virtual boost::python::object GetQarn() = 0;
  // A new TolService over the connection's activity service and post office.
  virtual boost::python::object GetTol() = 0;
  // A new ProtectedStorage over the connection's credentials resolver.
  virtual boost::python::object GetProtectedStorage() = 0;
};

// Registers Service in the scope "connectivity".
void RegisterServiceClass();

}  // namespace PyBind

#endif  // VELRUN_PYBIND_CONNECTIVITY_CONNECTIVITY_SERVICE_H_
