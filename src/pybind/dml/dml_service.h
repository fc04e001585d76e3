// velrun.dml.DmlService: the Dml service of one connection, local database or host connection.
// It holds the connection's Dml messengers, its id (the group under which its actions run, so that
// closing the connection can cancel them) and the connection's user data. Scripts get new ones
// from the `dml` properties; the class has no constructor.
#ifndef VELRUN_PYBIND_DML_DML_SERVICE_H_
#define VELRUN_PYBIND_DML_DML_SERVICE_H_

#include <cstdint>
#include <memory>

#include <boost/python/object.hpp>

#include "async/action.h"
#include "common/guid.h"
#include "common/line_tag.h"
#include "dml/post_office.h"
#include "pybind/runtime/execution_system.h"
#include "pybind/services/python_ref.h"

namespace PyBind {

class DmlService {
 public:
  DmlService(const Common::Guid& connection, const boost::python::object& user_data,
             std::shared_ptr<Dml::PostOffice> post_office, std::shared_ptr<Dml::ObjectRegistry> object_registry,
             uint32_t delete_pages_per_registration = 1,
             ExecutionSystem::Placement select_placement = ExecutionSystem::Placement::kWorker)
      : connection_(connection),
        user_data_(user_data),
        post_office_(std::move(post_office)),
        object_registry_(std::move(object_registry)),
        delete_pages_per_registration_(delete_pages_per_registration),
        select_placement_(select_placement) {}

  const Common::Guid& GetConnectionId() const { return connection_; }
  // The default user data of the service's requests (a new reference; needs the interpreter lock).
  boost::python::object GetUserData() const { return user_data_.Get(); }
  // The connection's messengers, shared by every request of the service.
  const std::shared_ptr<Dml::PostOffice>& GetPostOffice() const { return post_office_; }
  const std::shared_ptr<Dml::ObjectRegistry>& GetObjectRegistry() const { return object_registry_; }
  // How many pages of a delete by pattern go in one registration (more for a local database).
  uint32_t GetDeletePagesPerRegistration() const { return delete_pages_per_registration_; }
  // Where a select starts: on the calling thread for a service process (the start only sends the
  // request) and for a local database (the query runs whole inside its start, asking between pages
  // whether to stop, which a cancel, closing the database and Ctrl-C reach: ExecutionSystem).
  ExecutionSystem::Placement GetSelectPlacement() const { return select_placement_; }

  // Runs `action` under the connection id while the calling Python thread waits with the
  // interpreter lock released; throws the action's error. Needs the interpreter lock. A write of
  // one object starts on the calling thread (ExecutionSystem::Placement).
  void RunAndWait(Common::LineTag tag, Async::Action& action,
                  ExecutionSystem::Placement placement = ExecutionSystem::Placement::kWorker) const;

 private:
  const Common::Guid connection_;
  const PythonRef user_data_;
  const std::shared_ptr<Dml::PostOffice> post_office_;
  const std::shared_ptr<Dml::ObjectRegistry> object_registry_;
  const uint32_t delete_pages_per_registration_;
  const ExecutionSystem::Placement select_placement_;
};

// A new Python DmlService over the messengers.
boost::python::object MakeDmlServiceObject(const Common::Guid& connection, const boost::python::object& user_data,
                                           std::shared_ptr<Dml::PostOffice> post_office,
                                           std::shared_ptr<Dml::ObjectRegistry> object_registry,
                                           uint32_t delete_pages_per_registration = 1,
                                           ExecutionSystem::Placement select_placement =
                                               ExecutionSystem::Placement::kWorker);

// Members of the class DmlService, by family (the scope "dml" defines them in its order).
void DefQueryMethods(const boost::python::object& cls);
void DefEditMethods(const boost::python::object& cls);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_DML_DML_SERVICE_H_
