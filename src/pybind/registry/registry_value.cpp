#include "pybind/registry/registry_value.h"

#include <boost/python/class.hpp>
#include <boost/python/dict.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/tuple.hpp>
#include <set>
#include <string>

#include "common/message_catalogue.h"
#include "common/token_replacer.h"
#include "pybind/registry/registry_data_conversion.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/native_function.h"
#include "pybind/units/predicate_text.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/registry/registry_value.cpp");

namespace bp = boost::python;

const RegistryValue& Self(const bp::tuple& args) { return bp::extract<const RegistryValue&>(args[0])(); }
bp::tuple Rest(const bp::tuple& args) { return bp::tuple(args.slice(1, bp::len(args))); }

RegistryData Read(const RegistryValue& self) {
  RegistryData data;
  if (Common::Error error = self.value->Read(data, false)) throw error;
  return data;
}

bp::object Name(const RegistryValue& self) {
  Common::WString name;
  if (Common::Error error = self.value->GetName(name)) throw error;
  return FromWString(name);
}

bp::object DataType(const RegistryValue& self) { return FromAsciiString(RegistryTypeName(Read(self).index())); }

bp::object Data(const RegistryValue& self) { return FromRegistryData(Read(self)); }

// The type indexes named by the items of an iterable.
class ExpectedRegistryTypes final : public PyObjectProcessor, public Common::NonCopyable {
 public:
  explicit ExpectedRegistryTypes(Common::LineTag tag) : tag_(tag) {}
  bool Process(const bp::object& item) override {
    indexes.insert(RegistryTypeFromName(tag_, ToAsciiString(tag_, item)));
    return false;
  }
  std::set<size_t> indexes;

 private:
  Common::LineTag tag_;
};

// get(*expected_types) | get(expected_types=iterable): the data, when of one of the types named.
bp::object Get(const bp::tuple& args, const bp::dict& kwargs) {
  constexpr Common::LineTag kTag = VELRUN_TAG(1);
  const RegistryValue& self = Self(args);
  ExpectedRegistryTypes expected(kTag);
  try {
    std::shared_ptr<ArgParse::Parser> parser = ArgParse::CreateParser("Value.get");
    std::shared_ptr<ArgParse::Argument> types = parser->AddRestArgument("expected_types", ArgParse::kOptional);
    parser->Parse(Rest(args), kwargs);
    if (types->IsNotNone()) ForEachPythonItem(kTag, types->GetValue(), expected);
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(VELRUN_TAG(2), error);
  }
  const RegistryData data = Read(self);
  if (!expected.indexes.empty() && expected.indexes.count(data.index()) == 0) {
    std::string names;
    for (size_t index : expected.indexes) names += (names.empty() ? "" : ",") + RegistryTypeName(index);
    throw Common::Error::CreateWithText(
        VELRUN_TAG(3), kErrorRegistryTypeMismatch,
        Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::PyRegistryTypeMismatch), names,
                           RegistryTypeName(data.index())));
  }
  return FromRegistryData(data);
}

// set(data[, type]): writes the value, by position only.
bp::object Set(const bp::tuple& args, const bp::dict& kwargs) {
  constexpr Common::LineTag kTag = VELRUN_TAG(4);
  const RegistryValue& self = Self(args);
  RegistryData data;
  try {
    std::shared_ptr<ArgParse::Parser> parser = ArgParse::CreateParser("Value.set");
    std::shared_ptr<ArgParse::Argument> value = parser->AddPositionalArgument(0, ArgParse::kRequired);
    std::shared_ptr<ArgParse::Argument> type = parser->AddPositionalArgument(1, ArgParse::kOptional);
    parser->Parse(Rest(args), kwargs);
    data = ToRegistryData(kTag, value->GetValue(), type->GetValue());
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(VELRUN_TAG(5), error);
  }
  if (Common::Error error = self.value->Write(data, false)) throw error;
  return bp::object();
}

}  // namespace

bp::object MakeRegistryValue(std::unique_ptr<Common::RegValue> value) {
  return bp::object(RegistryValue{std::shared_ptr<Common::RegValue>(std::move(value))});
}

void RegisterRegistryValue() {
  bp::object value = bp::class_<RegistryValue>("Value", "A value of a registry key.", bp::no_init);
  DefProperty<Method<&Name>>(value, "name", "The value's name.");
  DefProperty<Method<&DataType>>(value, "data_type", "The value's type: 'sz', 'msz', 'dword', 'qword' or 'bin'.");
  DefProperty<Method<&Data>>(value, "data", "The value's data.");
  DefMethod<Raw<&Get>>(value, "get", {"*expected_types", "The data, when of one of the types named (any without)."});
  DefMethod<Raw<&Set>>(value, "set", {"data, type=None, /", "Write the data (as the type given, or deduced)."});
}

}  // namespace PyBind
