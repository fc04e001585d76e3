// Registry value data between Python and the registry: the five type names ("sz", "msz", "dword",
// "qword", "bin", by the index of PyBind::RegistryData), Python values to typed data (with type
// deduction when no type is named) and typed data back to Python values.
//
// Used with the interpreter lock held; failures throw Common::Error.
#ifndef VELRUN_PYBIND_REGISTRY_REGISTRY_DATA_CONVERSION_H_
#define VELRUN_PYBIND_REGISTRY_REGISTRY_DATA_CONVERSION_H_

#include <cstddef>
#include <string>

#include <boost/python/object.hpp>

#include "common/line_tag.h"
#include "common/registry_data.h"
#include "pybind/runtime/arg_parse.h"

namespace PyBind {

// The name of a data index; empty outside 0-4.
std::string RegistryTypeName(size_t index);
// The five names in index order, joined by ",".
std::string RegistryTypeList();
// The index of a type name (exact, case-sensitive); another name throws 0x01FA0031.
size_t RegistryTypeFromName(Common::LineTag tag, const std::string& name);

// `data` as registry data of the type named by `type`. With `type` None the type follows the data, so
// that a value reads back as it was written: an int below 2**32 (a bool too) is a "dword", one from
// 2**32 to 2**64-1 a "qword", a str an "sz", bytes or a Blob "bin", a list or tuple (of texts)
// "msz"; anything else throws 0x01FA0030 (cause 0x01FA002E naming the type). Conversion errors are
// those of the chosen type's conversion.
RegistryData ToRegistryData(Common::LineTag tag, const boost::python::object& data, const boost::python::object& type);

// ToRegistryData of the call's arguments `data` and `type` (None or not given: deduced); a type
// name of no type is the error of `type`, any other failure that of `data`.
RegistryData ConvertRegistryData(Common::LineTag tag, const ArgParse::Values& values, size_t data, size_t type);

// str, list of str, int, int or bytes, by the data's index.
boost::python::object FromRegistryData(const RegistryData& data);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_REGISTRY_REGISTRY_DATA_CONVERSION_H_
