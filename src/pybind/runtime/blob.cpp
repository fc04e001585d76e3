#include "pybind/runtime/blob.h"

#include <boost/python/class.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/scope.hpp>
#include <memory>

#include "common/base64.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/raw_constructor.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/runtime/blob.cpp");

namespace bp = boost::python;

// Blob(bytes) | Blob(bytes=...) | Blob(base64=...): at most one of them.
std::shared_ptr<Blob> MakeBlob(const bp::tuple& args, const bp::dict& kwargs) {
  auto blob = std::make_shared<Blob>();
  try {
    std::shared_ptr<ArgParse::Parser> parser = ArgParse::CreateParser(VELRUN_TAG(1));
    std::shared_ptr<ArgParse::ArgumentGroup> group = parser->AddGroup(ArgParse::kOptional);
    group->AddArgument(0, "bytes")->SetConverter([&](bp::object& value) {
      blob->content = BytesToBlob(VELRUN_TAG(2), value);
    });
    group->AddKeywordArgument("base64")->SetConverter([&](bp::object& value) {
      blob->content = Common::Base64DecodeText(ToAsciiString(VELRUN_TAG(3), value));
    });
    parser->Parse(args, kwargs);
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
  return ConvertPythonErrors(tag, [&]() -> const Blob* { return &bp::extract<const Blob&>(value)(); });
}

std::vector<uint8_t> BlobOrBytesToBlob(Common::LineTag tag, const bp::object& value) {
  if (IsBlob(value)) return bp::extract<const Blob&>(value)().content;
  return BytesToBlob(tag, value);
}

void RegisterBlob(ScopeClass<ScopeCommon>& common) {
  bp::scope in_common(common);
  bp::class_<Blob, std::shared_ptr<Blob>, boost::noncopyable>("Blob", bp::no_init)
      .def("__init__", RawConstructor(&MakeBlob))
      .def("__bytes__", &Bytes)
      .def("to_base64", &ToBase64);
}

}  // namespace PyBind
