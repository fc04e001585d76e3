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
    if (IsInt(data.ptr())) return ExtractOrThrow<uint32_t>(tag, data);
    if (IsText(data.ptr())) return ToWString(tag, data);
    Common::Error error = Common::Error::CreateWithText(
        tag, kErrorRegistryDeduceType, Common::MessageCatalogue::Wide(Common::Msg::PyRegistryDeduceType));
    error.SetCause(MakeUnexpectedTypeError(VELRUN_TAG(1), data));
    throw error;
  }
  switch (RegistryTypeFromName(tag, ToAsciiString(tag, type))) {
    case kRegistryString:
      return ToWString(tag, data);
    case kRegistryMultiString: {
      TextCollector collector(tag);
      ForEachPythonItem(tag, data, collector);
      return std::move(collector.texts);
    }
    case kRegistryDword:
      return ExtractOrThrow<uint32_t>(tag, data);
    case kRegistryQword:
      return ExtractOrThrow<uint64_t>(tag, data);
    default:
      return BlobOrBytesToBlob(tag, data);
  }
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
