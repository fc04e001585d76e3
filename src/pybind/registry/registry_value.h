// velrun.registry.Value: one named value of a registry key, read and written as Python values.
#ifndef VELRUN_PYBIND_REGISTRY_REGISTRY_VALUE_H_
#define VELRUN_PYBIND_REGISTRY_REGISTRY_VALUE_H_

#include <memory>

#include <boost/python/object.hpp>

#include "windows/reg_key.h"

namespace PyBind {

struct RegistryValue {
  std::shared_ptr<Common::RegValue> value;
};

// A new Value over `value`.
boost::python::object MakeRegistryValue(std::unique_ptr<Common::RegValue> value);

// Defines Value in the current scope.
void RegisterRegistryValue();

}  // namespace PyBind

#endif  // VELRUN_PYBIND_REGISTRY_REGISTRY_VALUE_H_
