// velrun.common.Blob: an immutable byte string built from bytes or from base64 text.
#ifndef VELRUN_PYBIND_RUNTIME_BLOB_H_
#define VELRUN_PYBIND_RUNTIME_BLOB_H_

#include <cstdint>
#include <vector>

#include <boost/python/object.hpp>

#include "common/line_tag.h"
#include "pybind/runtime/namespaces.h"

namespace PyBind {

struct Blob {
  std::vector<uint8_t> content;
};

// Whether `value` is a Blob (or subclass instance); 0x01FA000B before the class is registered.
bool IsBlob(const boost::python::object& value);
// The Blob inside `value`, null for None; another object fails with the conversion error of `tag`.
const Blob* BlobPointer(Common::LineTag tag, const boost::python::object& value);
// The content of a Blob, or of a bytes object; anything else fails with the error of `tag`.
std::vector<uint8_t> BlobOrBytesToBlob(Common::LineTag tag, const boost::python::object& value);

// Defines Blob in the common scope.
void RegisterBlob(ScopeClass<ScopeCommon>& common);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_BLOB_H_
