// velrun.connectivity.Connection: a Service that a script opens to a service process on this
// computer, through the connection registry (runtime component 2), and closes with `close`, with
// `with` or by dropping it. The peer's end and the runtime's shutdown close it too; `status` and
// `sentinel` show that end.
#ifndef VELRUN_PYBIND_CONNECTIVITY_CONNECTION_H_
#define VELRUN_PYBIND_CONNECTIVITY_CONNECTION_H_

#include <boost/python/object.hpp>

#include "common/guid.h"
#include "common/types.h"
#include "pybind/connectivity/connectivity_service.h"
#include "pybind/services/python_ref.h"
#include "pybind/services/runtime_components.h"

namespace PyBind {

class Connection final : public ConnectivityService, public Common::NonCopyable {
 public:
  Connection(const Common::Guid& id, ConnectionInfo info, const boost::python::object& user_data)
      : id_(id), info_(std::move(info)), user_data_(user_data) {}
  // Closes the connection unless `close` did; never throws.
  ~Connection() override;

  boost::python::object GetId() override;
  boost::python::object GetUserData() override { return user_data_.Get(); }
  boost::python::object GetServiceId() override;
  boost::python::object GetServiceName() override;
  boost::python::object GetDml() override;
  boost::python::object GetQarn() override;
  boost::python::object GetTol() override;
  boost::python::object GetProtectedStorage() override;

  // An EventSentinel that turns true once the connection is closed.
  boost::python::object GetSentinel() const;
  // The empty Error while open; the error that closed it afterwards.
  boost::python::object GetStatus() const;
  // The user name under which the service accepted the connection.
  boost::python::object GetUserName() const;
  // A second close does nothing. Waits without the interpreter lock.
  void Close();

 private:
  bool closed_ = false;
  const Common::Guid id_;
  const ConnectionInfo info_;
  const PythonRef user_data_;
};

// Defines Connection in the scope "connectivity".
void RegisterConnectionClass();

}  // namespace PyBind

#endif  // VELRUN_PYBIND_CONNECTIVITY_CONNECTION_H_
