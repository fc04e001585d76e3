// velrun.connectivity.DmlDatabase: a local Dml database served inside the process. It opens the
// database of its configuration text and registers the database's post office and object editor
// as a stable connection (Dml only) under its id until it is closed; `dml` gives services over it.
#ifndef VELRUN_PYBIND_CONNECTIVITY_DML_DATABASE_H_
#define VELRUN_PYBIND_CONNECTIVITY_DML_DATABASE_H_

#include <boost/python/object.hpp>

#include "common/guid.h"
#include "common/types.h"
#include "pybind/services/python_ref.h"

namespace PyBind {

class DmlDatabase : public Common::NonCopyable {
 public:
  DmlDatabase(const Common::Guid& id, const boost::python::object& user_data) : id_(id), user_data_(user_data) {}
  // Unregisters the database unless it is closed; never throws.
  ~DmlDatabase();

  const Common::Guid& GetId() const { return id_; }
  boost::python::object GetUserData() const { return user_data_.Get(); }
  // A new DmlService; 0x01FA0012 once closed.
  boost::python::object GetDml() const;
  // Unregisters the database; a second close does nothing. Services made before fail from then on.
  void Close();

 private:
  bool closed_ = false;
  const Common::Guid id_;
  const PythonRef user_data_;
};

// Defines DmlDatabase in the scope "connectivity".
void RegisterDmlDatabaseClass();

}  // namespace PyBind

#endif  // VELRUN_PYBIND_CONNECTIVITY_DML_DATABASE_H_
