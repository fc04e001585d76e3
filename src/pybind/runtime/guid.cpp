#include "pybind/runtime/guid.h"

#include <boost/python/class.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/scope.hpp>
#include <cctype>

#include "common/message_catalogue.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/native_function.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/runtime/guid.cpp");

namespace bp = boost::python;

constexpr const char* kGuidTakes = "a Guid or its 36-character text form";

// Positions of the group separators in the text form.
constexpr size_t kSeparators[] = {8, 13, 18, 23};

bool IsSeparator(size_t i) {
  for (size_t s : kSeparators)
    if (s == i) return true;
  return false;
}

// Guid() or Guid(value).
std::shared_ptr<Guid> MakeGuid(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (nargs == 0 && (kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0)) return std::make_shared<Guid>();
  CheckPositionalCall("Guid", nargs, kwnames, 1);
  try {
    return std::make_shared<Guid>(ExtractGuid(VELRUN_TAG(1), bp::object(bp::handle<>(bp::borrowed(args[0])))));
  } catch (const Common::Error& error) {
    throw ArgParse::MakeArgumentError(VELRUN_TAG(10), "Guid", "value", kGuidTakes, args[0], error);
  }
}

bp::object Str(const Guid& self) { return FromAsciiString(Common::GuidTemplate::ToString(self.value)); }
bp::object Repr(const Guid& self) {
  return FromAsciiString("velrun.common.Guid('" + Common::GuidTemplate::ToString(self.value) + "')");
}
// The hash of the upper-case text form; the lower-case and blank-separated forms compare equal too
// but hash as their own texts.
int64_t Hash(const Guid& self) {
  if (self.hash == -1) {
    const bp::object text = Str(self);
    const Py_hash_t hash = PyObject_Hash(text.ptr());
    if (hash == -1) bp::throw_error_already_set();
    self.hash = hash;
  }
  return self.hash;
}

bool Eq(const Guid& self, const bp::object& other) {
  return !other.is_none() && self.value == ExtractGuid(VELRUN_TAG(2), other);
}
bool Ne(const Guid& self, const bp::object& other) {
  return other.is_none() || self.value != ExtractGuid(VELRUN_TAG(3), other);
}
bool Lt(const Guid& self, const bp::object& other) {
  return Common::GuidTemplate::Compare(self.value, ExtractGuid(VELRUN_TAG(4), other));
}
bool Gt(const Guid& self, const bp::object& other) {
  return Common::GuidTemplate::Compare(ExtractGuid(VELRUN_TAG(5), other), self.value);
}
bool Le(const Guid& self, const bp::object& other) {
  return !Common::GuidTemplate::Compare(ExtractGuid(VELRUN_TAG(6), other), self.value);
}
bool Ge(const Guid& self, const bp::object& other) {
  return !Common::GuidTemplate::Compare(self.value, ExtractGuid(VELRUN_TAG(7), other));
}

bp::object CreateGuid() {
  Common::GuidTemplate guid;
  if (!Common::GuidTemplate::Generate(guid))
    throw Common::Error::CreateWithText(VELRUN_TAG(8), kErrorGuidCreate,
                                        Common::MessageCatalogue::Wide(Common::Msg::PyGuidCreateFailed));
  return GuidToPython(guid);
}

}  // namespace

bp::object GuidToPython(const Common::GuidTemplate& guid) { return bp::object(Guid(guid)); }

Common::GuidTemplate ParseGuidText(Common::LineTag tag, const std::string& text) {
  // The shape check admits blanks between the groups; every other position must be a hex digit,
  // so that a text that passes never reads as a different (or the null) GUID.
  bool valid = text.size() == Common::GuidTemplate::kTextLength && Common::IsGuidText(text.c_str());
  std::string normal = text;
  for (size_t i = 0; valid && i < normal.size(); ++i) {
    if (IsSeparator(i))
      normal[i] = '-';
    else
      valid = std::isxdigit(static_cast<unsigned char>(normal[i])) != 0;
  }
  Common::GuidTemplate guid;
  if (!valid || !Common::GuidTemplate::Parse(guid, normal.c_str()))
    throw Common::Error::CreateWithText(tag, kErrorGuidText,
                                        FormatMessage(Common::Msg::PyGuidTextInvalid, {Common::WidenBytes(text)}));
  return guid;
}

bool IsGuidObject(Common::LineTag tag, const bp::object& value) { return IsInstanceOfRegistered<Guid>(tag, value); }

Common::GuidTemplate ExtractGuid(Common::LineTag tag, const bp::object& value) {
  if (IsGuidObject(tag, value)) return bp::extract<const Guid&>(value)().value;
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) return ParseGuidText(tag, ToAsciiString(tag, value));
  throw MakeUnexpectedTypeError(tag, value);
}

void RegisterGuid(ScopeClass<ScopeCommon>& common) {
  bp::scope in_common(common);
  bp::object guid = bp::class_<Guid, std::shared_ptr<Guid>>(
      "Guid", "A GUID: a 16-byte identifier with its text form, order and hash.", bp::no_init);
  DefConstructor<&MakeGuid>(guid, {"value=None, /", "The null GUID, or the GUID of a Guid or of its text form."});
  DefMethod<Method<&Str>>(guid, "__str__", {"", "The upper-case text form."});
  DefMethod<Method<&Repr>>(guid, "__repr__", {"", "velrun.common.Guid('text form')."});
  DefMethod<Method<&Hash>>(guid, "__hash__", {"", "hash(str(self)): a Guid and its text form are one dict key."});
  DefMethod<Method<&Eq>>(guid, "__eq__", {"value, /", "Whether value is this GUID (False for None)."});
  DefMethod<Method<&Ne>>(guid, "__ne__", {"value, /", "Whether value is another GUID (True for None)."});
  DefMethod<Method<&Lt>>(guid, "__lt__", {"value, /", "Whether this GUID comes before value."});
  DefMethod<Method<&Le>>(guid, "__le__", {"value, /", "Whether this GUID does not come after value."});
  DefMethod<Method<&Gt>>(guid, "__gt__", {"value, /", "Whether this GUID comes after value."});
  DefMethod<Method<&Ge>>(guid, "__ge__", {"value, /", "Whether this GUID does not come before value."});
}

void RegisterCreateGuid(ScopeClass<ScopeCommon>& common) {
  DefStatic<Function<&CreateGuid>>(common, "create_guid", {"", "A new random GUID (version 4)."});
}

}  // namespace PyBind
