// What the Python class ProtectedStorage calls: turns a token into the user name it stands for.
#ifndef VELRUN_PYBIND_SERVICES_PROTECTED_STORAGE_H_
#define VELRUN_PYBIND_SERVICES_PROTECTED_STORAGE_H_

#include "common/types.h"

namespace PyBind {

class ProtectedStorage {
 public:
  virtual ~ProtectedStorage() = default;
  // Throws Common::Error on failure.
  virtual Common::WString ResolveUserName(const Common::WString& token) = 0;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_SERVICES_PROTECTED_STORAGE_H_
