// velrun.common.Guid: an immutable GUID value with its text form, order and hash, and the
// conversions every binding uses for identifiers.
#ifndef VELRUN_PYBIND_RUNTIME_GUID_H_
#define VELRUN_PYBIND_RUNTIME_GUID_H_

#include <cstdint>
#include <string>

#include <boost/python/object.hpp>

#include "common/guid.h"
#include "common/line_tag.h"
#include "pybind/runtime/namespaces.h"

namespace PyBind {

struct Guid {
  Guid() : Guid(Common::GuidTemplate()) {}
  explicit Guid(const Common::GuidTemplate& guid);

  Common::GuidTemplate value;
  int32_t hash;  // GuidHash(value)
};

// x = b0 << 7; x = (x * 1000003) ^ b for each of the 16 bytes in storage order (32-bit wrap);
// x ^= 16; -1 becomes -2.
int32_t GuidHash(const Common::GuidTemplate& guid);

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
