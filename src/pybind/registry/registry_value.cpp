#include "pybind/registry/registry_value.h"

#include <boost/python/class.hpp>
#include <boost/python/dict.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/tuple.hpp>
#include <set>
#include <string>

#include "common/message_catalogue.h"
#include "common/number_format.h"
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

// <velrun.registry.Value 'name' dword 5>; a value that cannot be read (deleted since) shows its error.
bp::object Repr(const RegistryValue& self) {
  auto repr = [](const bp::object& value) { return bp::object(bp::handle<>(PyObject_Repr(value.ptr()))); };
  Common::WString name;
  bp::object text = FromAsciiString("<velrun.registry.Value ");
  if (Common::Error error = self.value->GetName(name); !error) text += repr(FromWString(name));
  RegistryData data;
  if (Common::Error error = self.value->Read(data, false)) {
    return text + FromAsciiString(" unreadable: 0x") + FromAsciiString(Common::HexText(error.GetCode())) +
           FromAsciiString(">");
  }
  return text + FromAsciiString(" " + RegistryTypeName(data.index()) + " ") + repr(FromRegistryData(data)) +
         FromAsciiString(">");
}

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

constexpr const char* kTypeNamesTakes = "registry type names: 'sz', 'msz', 'dword', 'qword' or 'bin'";

struct GetArguments {
  GetArguments() : signature("Value.get") {
    types = signature.AddRestArgument("expected_types", ArgParse::kOptional);
    signature.SetTakes(types, kTypeNamesTakes);
  }
  ArgParse::Signature signature;
  size_t types;
};

struct SetArguments {
  SetArguments() : signature("Value.set") {
    data = signature.AddPositionalArgument(0, ArgParse::kRequired, "data");
    signature.SetTakes(data, "the value's data: a str, a list of str, an int, bytes or a Blob");
    type = signature.AddPositionalArgument(1, ArgParse::kOptional, "type");
    signature.SetTakes(type, kTypeNamesTakes);
  }
  ArgParse::Signature signature;
  size_t data, type;
};

// get(*expected_types) | get(expected_types=iterable): the data, when of one of the types named.
bp::object Get(const bp::tuple& args, const bp::dict& kwargs) {
  constexpr Common::LineTag kTag = VELRUN_TAG(1);
  const RegistryValue& self = Self(args);
  ExpectedRegistryTypes expected(kTag);
  try {
    const GetArguments& a = ArgParse::Declared<GetArguments>();
    const bp::tuple rest = Rest(args);  // the values borrow from it
    ArgParse::Values values;
    a.signature.Parse(rest, kwargs, values);
    if (values.IsNotNone(a.types)) {
      values.Convert(VELRUN_TAG(6), a.types, [&](const bp::object& types) {
        ForEachPythonItem(kTag, types, expected);
        return true;
      });
    }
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
    const SetArguments& a = ArgParse::Declared<SetArguments>();
    const bp::tuple rest = Rest(args);  // the values borrow from it
    ArgParse::Values values;
    a.signature.Parse(rest, kwargs, values);
    data = ConvertRegistryData(kTag, values, a.data, a.type);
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
  DefMethod<Method<&Repr>>(value, "__repr__", {"", "<velrun.registry.Value 'name' type data>."});
  DefProperty<Method<&DataType>>(value, "data_type", "The value's type: 'sz', 'msz', 'dword', 'qword' or 'bin'.");
  DefProperty<Method<&Data>>(value, "data", "The value's data.");
  DefMethod<Raw<&Get>>(value, "get", {ArgParse::Declared<GetArguments>().signature.Parameters(),
                                      "The data, when of one of the types named (any without)."});
  DefMethod<Raw<&Set>>(value, "set", {ArgParse::Declared<SetArguments>().signature.Parameters(),
                                      "Write the data (as the type given, or deduced)."});
}

}  // namespace PyBind
