// velrun.connectivity.ProtectedStorage: a connection's credentials resolver as scripts use it, to
// turn a credentials token into the user name it stands for. Made by `protected_storage` of a
// Service only.
#ifndef VELRUN_PYBIND_CONNECTIVITY_PROTECTED_STORAGE_SERVICE_H_
#define VELRUN_PYBIND_CONNECTIVITY_PROTECTED_STORAGE_SERVICE_H_

#include <memory>

#include <boost/python/object.hpp>

#include "pybind/services/protected_storage.h"

namespace PyBind {

struct ProtectedStorageService {
  std::shared_ptr<ProtectedStorage> storage;
};

// A new ProtectedStorage over `storage`.
boost::python::object MakeProtectedStorageObject(std::shared_ptr<ProtectedStorage> storage);

// Defines ProtectedStorage in the scope "connectivity".
void RegisterProtectedStorageClass();

}  // namespace PyBind

#endif  // VELRUN_PYBIND_CONNECTIVITY_PROTECTED_STORAGE_SERVICE_H_
