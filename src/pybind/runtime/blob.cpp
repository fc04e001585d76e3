#include "pybind/runtime/blob.h"

#include <boost/python/class.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/scope.hpp>
#include <memory>

#include "common/base64.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/native_function.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/runtime/blob.cpp");

namespace bp = boost::python;

// Blob(bytes) | Blob(bytes=...) | Blob(base64=...): at most one of them.
struct BlobSignature {
  BlobSignature() : signature("Blob") {
    const size_t group = signature.AddGroup(ArgParse::kOptional);
    bytes = signature.AddArgumentTo(group, 0, "bytes");
    signature.SetTakes(bytes, "bytes");
    base64 = signature.AddKeywordArgumentTo(group, "base64");
    signature.SetTakes(base64, "strict base64 text (a str or bytes)");
  }
  ArgParse::Signature signature;
  size_t bytes, base64;
};

std::shared_ptr<Blob> MakeBlob(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto blob = std::make_shared<Blob>();
  try {
    const BlobSignature& s = ArgParse::Declared<BlobSignature>();
    ArgParse::Values values;
    s.signature.Parse(args, nargs, kwnames, values);
    if (values.IsGiven(s.bytes)) {
      blob->content = values.Convert(VELRUN_TAG(2), s.bytes, [](const bp::object& v) { return BytesToBlob(VELRUN_TAG(10), v); });
    }
    if (values.IsGiven(s.base64)) {
      blob->content = values.Convert(VELRUN_TAG(3), s.base64, [](const bp::object& v) {
        return Common::Base64DecodeText(ToAsciiString(VELRUN_TAG(11), v));
      });
    }
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(VELRUN_TAG(4), error);
  }
  return blob;
}

bp::object Bytes(const Blob& self) { return FromBlob(self.content); }

bp::object ToBase64(const Blob& self) { return FromAsciiString(Common::Base64EncodeText(self.content)); }

}  // namespace

bool IsBlob(const bp::object& value) { return IsInstanceOfRegistered<Blob>(VELRUN_TAG(5), value); }

const Blob* BlobPointer(Common::LineTag tag, const bp::object& value) {
  if (value.is_none()) return nullptr;
  if (!IsBlob(value)) throw MakeUnexpectedTypeError(tag, value);
  return &bp::extract<const Blob&>(value)();
}

std::vector<uint8_t> BlobOrBytesToBlob(Common::LineTag tag, const bp::object& value) {
  if (IsBlob(value)) return bp::extract<const Blob&>(value)().content;
  return BytesToBlob(tag, value);
}

void RegisterBlob(ScopeClass<ScopeCommon>& common) {
  bp::scope in_common(common);
  bp::object blob = bp::class_<Blob, std::shared_ptr<Blob>, boost::noncopyable>(
      "Blob", "Bytes that units and services carry as a blob value.", bp::no_init);
  DefConstructor<&MakeBlob>(blob, {ArgParse::Declared<BlobSignature>().signature.Parameters(),
                                   "A blob of the bytes given, or of the base64 text given (empty if invalid)."});
  DefMethod<Method<&Bytes>>(blob, "__bytes__", {"", "The blob's bytes."});
  DefMethod<Method<&ToBase64>>(blob, "to_base64", {"", "The bytes as base64 text (padded, without line breaks)."});
}

}  // namespace PyBind
