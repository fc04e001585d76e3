// velrun.common.Error and velrun.common.ErrorField: the system's errors as Python values, and the
// script and logic error builders of the common scope.
//
// Used with the interpreter lock held; Error values are immutable and may be shared freely.
#ifndef VELRUN_PYBIND_RUNTIME_ERROR_API_H_
#define VELRUN_PYBIND_RUNTIME_ERROR_API_H_

#include <boost/python/object.hpp>

#include "common/error.h"
#include "common/line_tag.h"
#include "pybind/runtime/namespaces.h"

namespace PyBind {

// The value behind velrun.common.Error: one Common::Error (empty = success).
struct Error {
  Error() = default;
  explicit Error(Common::Error e) : error(std::move(e)) {}
  Common::Error error;
};

// velrun.Exception.to_error: the error carried in self.args[1].
Error ExceptionToError(const boost::python::object& self);

// Whether `value` is a velrun.common.Error (or subclass instance); 0x01FA000B before the class
// is registered.
bool IsErrorObject(Common::LineTag tag, const boost::python::object& value);

// Defines ErrorField, Error and SUCCESS in the common scope.
void RegisterErrorClasses(ScopeClass<ScopeCommon>& common);
// Defines the static functions make_script_error, make_script_error_with_suberror,
// make_logic_error, make_logic_error_with_suberror and get_current_exception_as_error.
void RegisterErrorFunctions(ScopeClass<ScopeCommon>& common);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_ERROR_API_H_
