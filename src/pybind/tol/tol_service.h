// velrun.tol.TolService: the activity service of one connection. It holds the connection's Tol
// message processor (commands and control requests) and its Dml post office (listening to and
// reading activity records), the endpoint it speaks for and the connection's user data. Scripts
// get new ones from the `tol` property of a Service; the class has no constructor.
#ifndef VELRUN_PYBIND_TOL_TOL_SERVICE_H_
#define VELRUN_PYBIND_TOL_TOL_SERVICE_H_

#include <cstdint>
#include <memory>

#include <boost/python/object.hpp>

#include "common/guid.h"
#include "dml/post_office.h"
#include "por/unit_factory.h"
#include "pybind/services/cancellable_processor.h"
#include "pybind/services/python_ref.h"

namespace PyBind {

// Whom the service speaks for. A stable connection's endpoint has a zero connection id: errors
// name it and the listen's messages carry it; its commands carry the origin (zero, stable id) and
// its default environment under theirs.
struct TolEndpoint {
  enum Kind : uint32_t { kConnection = 0, kStableConnection = 1 };
  uint32_t kind = kConnection;
  Common::Guid connection_id;
  bool tol_proxy = false;  // requests may name a target machine
  Common::Guid stable_id;
  std::shared_ptr<const Por::View::Unit> environment;  // may be empty
};

class TolService {
 public:
  TolService(const TolEndpoint& endpoint, const boost::python::object& user_data,
             std::shared_ptr<CancellableMessageProcessor> processor, std::shared_ptr<Dml::PostOffice> post_office)
      : endpoint_(endpoint),
        user_data_(user_data),
        processor_(std::move(processor)),
        post_office_(std::move(post_office)) {}

  const TolEndpoint& GetEndpoint() const { return endpoint_; }
  // The default user data of a listen (a new reference; needs the interpreter lock).
  boost::python::object GetUserData() const { return user_data_.Get(); }
  CancellableMessageProcessor& GetProcessor() const { return *processor_; }
  const std::shared_ptr<Dml::PostOffice>& GetPostOffice() const { return post_office_; }

  // 0x01FA0038 naming the endpoint's connection id when the service has no Tol-proxy support.
  void CheckTargetMachine(Common::LineTag tag) const;
  // The command message of launch_command: the endpoint's origin, its default environment combined
  // with `environment`, an empty "ForceQueue".
  Tol::CommandMessage MakeCommand(const Common::Guid& command, Tol::SharedUnit argument,
                                  const Tol::SharedUnit& environment, const Common::WString& message_id,
                                  const Common::Guid& target_machine, Por::Construction::UnitFactory& factory) const;

 private:
  const TolEndpoint endpoint_;
  const PythonRef user_data_;
  const std::shared_ptr<CancellableMessageProcessor> processor_;
  const std::shared_ptr<Dml::PostOffice> post_office_;
};

// A new Python TolService.
boost::python::object MakeTolServiceObject(const TolEndpoint& endpoint, const boost::python::object& user_data,
                                           std::shared_ptr<CancellableMessageProcessor> processor,
                                           std::shared_ptr<Dml::PostOffice> post_office);

// The methods of the class TolService, in order.
void DefTolMethods(const boost::python::object& cls);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_TOL_TOL_SERVICE_H_
