#include "pybind/runtime/credentials.h"

#include <Python.h>

#include <boost/python/class.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/scope.hpp>
#include <memory>

#include "common/message_catalogue.h"
#include "por/serialization/por_serializer.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"
#include "pybind/units/unit_class.h"
#include "pycommon/error_codes.h"
#include "serialization/credentials.h"
#include "serialization/obscurer.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/runtime/credentials.cpp");

namespace bp = boost::python;

constexpr Common::LineTag kInitTag = VELRUN_TAG(1);

struct CredentialsArguments {
  CredentialsArguments() : signature("Credentials") {
    user_name = signature.AddArgument(0, "user_name", ArgParse::kRequired);
    signature.SetTakes(user_name, "a non-empty str (obscured with its options flag)");
    password = signature.AddArgument(1, "password", ArgParse::kRequired);
    signature.SetTakes(password, "a non-empty str (obscured with its options flag)");
    options = signature.AddArgument(2, "options", ArgParse::kOptional);
    signature.SetTakes(options, "CREDENTIALS_ flags, an int from 0 to 4294967295");
  }
  ArgParse::Signature signature;
  size_t user_name, password, options;
};

std::shared_ptr<Credentials> FromValues(const ArgParse::Values& values) {
  const CredentialsArguments& a = ArgParse::Declared<CredentialsArguments>();
  auto credentials = std::make_shared<Credentials>();
  auto text = [](const bp::object& v) { return ToWString(VELRUN_TAG(10), v); };
  credentials->user_name = values.Convert(VELRUN_TAG(2), a.user_name, text);
  credentials->password = values.Convert(VELRUN_TAG(3), a.password, text);
  uint32_t flags = kCredentialsPlain;
  if (values.IsGiven(a.options)) {
    flags = values.Convert(VELRUN_TAG(4), a.options,
                           [](const bp::object& v) { return ExtractOrThrow<uint32_t>(VELRUN_TAG(11), v); });
  }
  // What the texts hold, once revealed, is the error of the text that holds it.
  const auto reveal = [&](size_t index, Common::WString& text, uint32_t obscured_flag) {
    try {
      if ((flags & obscured_flag) != 0) text = Serialization::BlowfishObscurer::Create()->Reveal(text);
      if (text.empty() && (flags & kCredentialsEnableEmpty) == 0) {
        throw Common::Error::CreateWithText(VELRUN_TAG(5), kErrorCredentialsEmpty,
                                            Common::MessageCatalogue::Wide(Common::Msg::PyCredentialsEmpty));
      }
    } catch (const Common::Error& error) {
      throw a.signature.ArgumentError(VELRUN_TAG(13), index, values.Get(index), error, ArgumentFault::kValue);
    }
  };
  reveal(a.user_name, credentials->user_name, kCredentialsUserNameObscured);
  reveal(a.password, credentials->password, kCredentialsPasswordObscured);
  return credentials;
}

std::shared_ptr<Credentials> MakeCredentials(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  try {
    ArgParse::Values values;
    ArgParse::Declared<CredentialsArguments>().signature.Parse(args, nargs, kwnames, values);
    return FromValues(values);
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kInitTag, error);
  }
}

bp::object Obscured(const Common::WString& text) {
  return FromWString(Serialization::BlowfishObscurer::Create()->Obscure(text));
}

bp::object UserName(const Credentials& self) { return Obscured(self.user_name); }
bp::object Password(const Credentials& self) { return Obscured(self.password); }
bool Bool(const Credentials& self) { return !self.user_name.empty() && !self.password.empty(); }

bp::object Obscure(const bp::object& text) {
  return Obscured(ArgParse::ConvertArgument(VELRUN_TAG(6), "obscure", "text", "a str", text,
                                            [](const bp::object& v) { return ToWString(VELRUN_TAG(12), v); }));
}

bp::object ToUnit(const Credentials& self) {
  RuntimeHolder runtime(VELRUN_TAG(7));
  std::unique_ptr<Por::Construction::Unit> unit;
  {
    std::unique_ptr<Por::Serialization::PorAwareSerializer> serializer =
        Por::Serialization::CreatePORSerializer(*runtime.GetUnitFactory(), unit);
    const Serialization::EntryInfo root("Root");
    serializer->BeginEntry(root);
    Serialization::Serialize(*serializer, Common::Credentials{self.user_name, self.password});
    serializer->EndEntry(root);
  }
  return bp::object(Unit(UnitHandle(std::move(unit), UnitMonitorRecord(kAllocCredentials))));
}

}  // namespace

Credentials ToCredentials(const bp::object& value) {
  if (PyTuple_CheckExact(value.ptr())) {
    PyObject* args = value.ptr();
    return *MakeCredentials(reinterpret_cast<PyTupleObject*>(args)->ob_item, PyTuple_GET_SIZE(args), nullptr);
  }
  return ExtractOrThrow<Credentials>(VELRUN_TAG(8), value);
}

void RegisterCredentials(ScopeClass<ScopeCommon>& common) {
  bp::scope in_common(common);
  bp::object cls = bp::class_<Credentials, std::shared_ptr<Credentials>>(
      "Credentials", "A user name and password; scripts read back only their obscured forms.", bp::no_init);
  DefConstructor<&MakeCredentials>(cls, {ArgParse::Declared<CredentialsArguments>().signature.Parameters(),
                                         "Credentials of clear or obscured texts (options: CREDENTIALS_* bits)."});
  DefMethod<Method<&Bool>>(cls, "__bool__", {"", "Whether both texts are non-empty."});
  DefProperty<Method<&UserName>>(cls, "user_name", "The user name, obscured.");
  DefProperty<Method<&Password>>(cls, "password", "The password, obscured.");
  DefMethod<Method<&ToUnit>>(cls, "to_unit", {"", "The credentials as a unit (entry Root)."});
  cls.attr("CREDENTIALS_PLAIN") = static_cast<uint32_t>(kCredentialsPlain);
  cls.attr("CREDENTIALS_USERNAME_OBSCURED") = static_cast<uint32_t>(kCredentialsUserNameObscured);
  cls.attr("CREDENTIALS_PASSWORD_OBSCURED") = static_cast<uint32_t>(kCredentialsPasswordObscured);
  cls.attr("CREDENTIALS_OBSCURED") = static_cast<uint32_t>(kCredentialsObscured);
  cls.attr("CREDENTIALS_ENABLE_EMPTY") = static_cast<uint32_t>(kCredentialsEnableEmpty);
  DefStatic<Function<&Obscure>>(common, "obscure", {"text, /", "The obscured form of a text."});
}

}  // namespace PyBind
