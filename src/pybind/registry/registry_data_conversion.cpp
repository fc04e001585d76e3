#include "pybind/registry/registry_data_conversion.h"

#include <boost/python/list.hpp>
#include <vector>

#include "common/message_catalogue.h"
#include "common/token_replacer.h"
#include "pybind/runtime/blob.h"
#include "pybind/runtime/conversions.h"
#include "pybind/units/predicate_text.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/registry/registry_data_conversion.cpp");

namespace bp = boost::python;

constexpr const char* kTypeNames[] = {"sz", "msz", "dword", "qword", "bin"};
constexpr size_t kTypeCount = sizeof(kTypeNames) / sizeof(kTypeNames[0]);

// Collects the items of an iterable as texts.
class TextCollector final : public PyObjectProcessor {
 public:
  explicit TextCollector(Common::LineTag tag) : tag_(tag) {}
  bool Process(const bp::object& item) override {
    texts.push_back(ToWString(tag_, item));
    return false;
  }
  std::vector<Common::WString> texts;

 private:
  Common::LineTag tag_;
};

// 1 when the int `value` is 2**32 or more, 0 when not, -1 with a Python error.
int ExceedsDword(PyObject* value) {
  static PyObject* limit = PyLong_FromUnsignedLongLong(0xFFFFFFFFull);  // kept for the process
  if (limit == nullptr) return -1;
  return PyObject_RichCompareBool(value, limit, Py_GT);
}

// The texts of an iterable, in order.
std::vector<Common::WString> MultiString(Common::LineTag tag, const bp::object& data) {
  TextCollector collector(tag);
  ForEachPythonItem(tag, data, collector);
  return std::move(collector.texts);
}

}  // namespace

std::string RegistryTypeName(size_t index) { return index < kTypeCount ? kTypeNames[index] : std::string(); }

std::string RegistryTypeList() {
  std::string list;
  for (size_t i = 0; i < kTypeCount; ++i) list += (i == 0 ? "" : ",") + std::string(kTypeNames[i]);
  return list;
}

size_t RegistryTypeFromName(Common::LineTag tag, const std::string& name) {
  for (size_t i = 0; i < kTypeCount; ++i)
    if (name == kTypeNames[i]) return i;
  throw Common::Error::CreateWithText(
      tag, kErrorRegistryTypeName,
      Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::PyRegistryTypeName), name, RegistryTypeList()));
}

RegistryData ToRegistryData(Common::LineTag tag, const bp::object& data, const bp::object& type) {
  if (type.is_none()) {
    if (IsInt(data.ptr())) {
      // From 2**32 a value needs a qword (and fails as one past 64 bits); a negative one fails as a dword.
      const int overflow = ExceedsDword(data.ptr());
      if (overflow < 0) bp::throw_error_already_set();
      if (overflow > 0) return ExtractOrThrow<uint64_t>(tag, data);
      return ExtractOrThrow<uint32_t>(tag, data);
    }
    if (PyUnicode_Check(data.ptr())) return ToWString(tag, data);
    if (PyBytes_Check(data.ptr()) || IsBlob(data)) return BlobOrBytesToBlob(tag, data);
    if (PyList_Check(data.ptr()) || PyTuple_Check(data.ptr())) return MultiString(tag, data);
    Common::Error error = Common::Error::CreateWithText(
        tag, kErrorRegistryDeduceType, Common::MessageCatalogue::Wide(Common::Msg::PyRegistryDeduceType));
    error.SetCause(MakeUnexpectedTypeError(VELRUN_TAG(1), data));
    throw error;
  }
  switch (RegistryTypeFromName(tag, ToAsciiString(tag, type))) {
    case kRegistryString:
      return ToWString(tag, data);
    case kRegistryMultiString:
      return MultiString(tag, data);
    case kRegistryDword:
      return ExtractOrThrow<uint32_t>(tag, data);
    case kRegistryQword:
      return ExtractOrThrow<uint64_t>(tag, data);
    default:
      return BlobOrBytesToBlob(tag, data);
  }
}

RegistryData ConvertRegistryData(Common::LineTag tag, const ArgParse::Values& values, size_t data, size_t type) {
  const bp::object type_name = values.Object(type);
  if (!type_name.is_none()) {
    values.Convert(tag, type, [tag](const bp::object& v) { return RegistryTypeFromName(tag, ToAsciiString(tag, v)); });
  }
  return values.Convert(tag, data, [&](const bp::object& v) { return ToRegistryData(tag, v, type_name); });
}

bp::object FromRegistryData(const RegistryData& data) {
  switch (data.index()) {
    case kRegistryString:
      return FromWString(std::get<Common::WString>(data));
    case kRegistryMultiString: {
      bp::list texts;
      for (const Common::WString& text : std::get<std::vector<Common::WString>>(data)) texts.append(FromWString(text));
      return std::move(texts);
    }
    case kRegistryDword:
      return FromUInt32(std::get<uint32_t>(data));
    case kRegistryQword:
      return FromUInt64(std::get<uint64_t>(data));
    default:
      return FromBlob(std::get<std::vector<uint8_t>>(data));
  }
}

}  // namespace PyBind
