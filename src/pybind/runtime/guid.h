// velrun.common.Guid: an immutable GUID value with its text form, order and hash, and the
// conversions every binding uses for identifiers.
#ifndef VELRUN_PYBIND_RUNTIME_GUID_H_
#define VELRUN_PYBIND_RUNTIME_GUID_H_

#include <Python.h>

#include <cstdint>
#include <string>

#include <boost/python/object.hpp>

#include "common/guid.h"
#include "common/line_tag.h"
#include "pybind/runtime/namespaces.h"

namespace PyBind {

struct Guid {
  Guid() = default;
  explicit Guid(const Common::GuidTemplate& guid) : value(guid) {}

  Common::GuidTemplate value;
  // hash(str(guid)), computed at the first hash (-1: not yet): a Guid equals its text form, so the
  // two find each other in a dict or a set. Needs the interpreter lock.
  mutable Py_hash_t hash = -1;
};

// A new velrun.common.Guid.
boost::python::object GuidToPython(const Common::GuidTemplate& guid);
// A Guid, or a str or bytes holding the 36-character text form (any case, "-" or blanks between
// the groups). Bad text: 0x01FA0018; a str that is not ASCII: 0x01FA0002; another type: 0x01FA002E.
Common::GuidTemplate ExtractGuid(Common::LineTag tag, const boost::python::object& value);
// The text form as above; throws 0x01FA0018 for anything else.
Common::GuidTemplate ParseGuidText(Common::LineTag tag, const std::string& text);
// Whether `value` is a Guid (or subclass instance); 0x01FA000B before the class is registered.
bool IsGuidObject(Common::LineTag tag, const boost::python::object& value);

// Defines Guid in the common scope.
void RegisterGuid(ScopeClass<ScopeCommon>& common);
// Defines create_guid in the common scope.
void RegisterCreateGuid(ScopeClass<ScopeCommon>& common);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_GUID_H_
