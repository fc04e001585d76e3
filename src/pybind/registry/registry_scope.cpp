#include "pybind/registry/registry_scope.h"

#include <Python.h>

#include <boost/python/class.hpp>
#include <boost/python/dict.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/list.hpp>
#include <boost/python/scope.hpp>
#include <boost/python/tuple.hpp>
#include <map>
#include <memory>
#include <string>

#include "common/message_catalogue.h"
#include "windows/reg_key.h"
#include "common/token_replacer.h"
#include "common/wow64.h"
#include "pybind/registry/registry_data_conversion.h"
#include "pybind/registry/registry_value.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"
#include "pycommon/error_codes.h"
#include "windows/win32_types.h"

#ifdef VELRUN_TEST_HOOKS
#include <vector>

#include "windows/registry.h"
#endif

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/registry/registry_scope.cpp");

namespace bp = boost::python;

constexpr uint32_t kView64 = 0;
constexpr uint32_t kView32 = 3;

struct HiveDescriptor {
  std::string name;
  Windows::HKEY root;
  bool view32;
};

// The hives a script may open, by name (byte-wise order); the 32-bit views only under WOW64.
using HiveTable = std::map<std::string, HiveDescriptor>;

HiveTable MakeHiveTable() {
  HiveTable table;
  const auto add = [&table](const char* name, Windows::HKEY root, bool view32) {
    table[name] = HiveDescriptor{name, root, view32};
  };
  add("HKLM", Windows::HkeyLocalMachine(), false);
  add("HKCR", Windows::HkeyClassesRoot(), false);
  add("HKCU", Windows::HkeyCurrentUser(), false);
  add("HKU", Windows::HkeyUsers(), false);
  if (Common::IsWow64Process()) {
    add("HKCU32", Windows::HkeyCurrentUser(), true);
    add("HKLM32", Windows::HkeyLocalMachine(), true);
  }
  return table;
}

struct RegistrySubkeys {
  std::shared_ptr<Common::RegKey> key;
};

struct RegistryValues {
  std::shared_ptr<Common::RegKey> key;
};

// Behind Branch: a hive, or a key below one.
class RegistryBranch : public Common::NonCopyable {
 public:
  virtual bp::object GetName() const = 0;
  virtual RegistrySubkeys GetSubkeys() const = 0;
  virtual RegistryValues GetValues() const = 0;
};

// A hive as opened by open_system_hive; its root is opened anew for each view.
class SystemHive final : public RegistryBranch {
 public:
  SystemHive(HiveDescriptor hive, bool read_only) : hive_(std::move(hive)), read_only_(read_only) {}

  bp::object GetName() const override { return FromAsciiString(hive_.name); }
  RegistrySubkeys GetSubkeys() const override { return RegistrySubkeys{OpenRoot()}; }
  RegistryValues GetValues() const override { return RegistryValues{OpenRoot()}; }

 private:
  std::shared_ptr<Common::RegKey> OpenRoot() const {
    const uint32_t view = hive_.view32 ? kView32 : kView64;
    std::unique_ptr<Common::RegKey> key;
    const Common::Error error = read_only_ ? Common::OpenSystemKeyForReading(key, hive_.root, nullptr, view)
                                           : Common::OpenSystemKey(key, hive_.root, nullptr, false, view);
    if (error) throw error;
    return std::shared_ptr<Common::RegKey>(std::move(key));
  }

  const HiveDescriptor hive_;
  const bool read_only_;
};

class RegistryKey final : public RegistryBranch {
 public:
  explicit RegistryKey(std::unique_ptr<Common::RegKey> key) : key_(std::move(key)) {}

  bp::object GetName() const override {
    Common::WString name;
    if (Common::Error error = key_->GetName(name)) throw error;
    return FromWString(name);
  }
  RegistrySubkeys GetSubkeys() const override { return RegistrySubkeys{key_}; }
  RegistryValues GetValues() const override { return RegistryValues{key_}; }

 private:
  const std::shared_ptr<Common::RegKey> key_;
};

struct RegistryKeyIterator {
  std::shared_ptr<Common::RegKey> key;
  std::shared_ptr<Common::RegKey::KeyIterator> iterator;
};

struct RegistryValueIterator {
  std::shared_ptr<Common::RegKey> key;
  std::shared_ptr<Common::RegKey::ValueIterator> iterator;
};

bp::object MakeKey(std::unique_ptr<Common::RegKey> key) {
  return bp::object(std::shared_ptr<RegistryKey>(new RegistryKey(std::move(key))));
}

[[noreturn]] void StopIteration() {
  PyErr_SetNone(PyExc_StopIteration);
  throw bp::error_already_set();
}

bp::tuple Rest(const bp::tuple& args) { return bp::tuple(args.slice(1, bp::len(args))); }

// The one name argument of the views' methods ("key_name" or "value_name", position 0).
struct NameArguments {
  NameArguments(const char* callable, const char* keyword) : signature(callable) {
    name = signature.AddArgument(0, keyword, ArgParse::kRequired);
    signature.SetTakes(name, "a name (a str)");
  }
  ArgParse::Signature signature;
  size_t name;
};

#define VELRUN_NAME_ARGUMENTS(Type, callable, keyword) \
  struct Type : NameArguments {                        \
    Type() : NameArguments(callable, keyword) {}      \
  };
VELRUN_NAME_ARGUMENTS(SubkeysGetArguments, "SubkeysView.get", "key_name")
VELRUN_NAME_ARGUMENTS(SubkeysOpenArguments, "SubkeysView.open", "key_name")
VELRUN_NAME_ARGUMENTS(SubkeysCreateArguments, "SubkeysView.create", "key_name")
VELRUN_NAME_ARGUMENTS(SubkeysDeleteArguments, "SubkeysView.delete", "key_name")
VELRUN_NAME_ARGUMENTS(ValuesGetArguments, "ValuesView.get", "value_name")
VELRUN_NAME_ARGUMENTS(ValuesOpenArguments, "ValuesView.open", "value_name")
VELRUN_NAME_ARGUMENTS(ValuesDeleteArguments, "ValuesView.delete", "value_name")
#undef VELRUN_NAME_ARGUMENTS

template <class Arguments>
Common::WString ParseName(Common::LineTag tag, const bp::tuple& args, const bp::dict& kwargs) {
  try {
    const Arguments& a = ArgParse::Declared<Arguments>();
    ArgParse::Values values;
    a.signature.Parse(args, kwargs, values);
    return values.Convert(tag, a.name, [tag](const bp::object& v) { return ToWString(tag, v); });
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(tag, error);
  }
}

// The name of `in` and `del`, as a view's `get` takes it.
Common::WString NameOperand(Common::LineTag tag, const char* callable, const char* argument, const bp::object& name) {
  return ArgParse::ConvertArgument(tag, callable, argument, "a name (a str)", name,
                                   [tag](const bp::object& v) { return ToWString(tag, v); });
}

// ---- Branch ----

bp::object BranchName(const RegistryBranch& self) { return self.GetName(); }
RegistrySubkeys BranchSubkeys(const RegistryBranch& self) { return self.GetSubkeys(); }
RegistryValues BranchValues(const RegistryBranch& self) { return self.GetValues(); }

// ---- SubkeysView ----

const RegistrySubkeys& Subkeys(const bp::tuple& args) { return bp::extract<const RegistrySubkeys&>(args[0])(); }

// The subkey, or the empty error with `key` empty when it is missing.
Common::Error OpenSubkey(const RegistrySubkeys& self, const Common::WString& name, std::unique_ptr<Common::RegKey>& key) {
  Common::Error error = self.key->OpenSubKey(name, key);
  if (error.GetCode() == Common::RegistryError::kSubKeyNotFound) return Common::Error();
  return error;
}

bp::object SubkeysGet(const bp::tuple& args, const bp::dict& kwargs) {
  const RegistrySubkeys& self = Subkeys(args);
  const Common::WString name = ParseName<SubkeysGetArguments>(VELRUN_TAG(1), Rest(args), kwargs);
  std::unique_ptr<Common::RegKey> key;
  if (Common::Error error = OpenSubkey(self, name, key)) throw error;
  return key != nullptr ? MakeKey(std::move(key)) : bp::object();
}

bp::object SubkeysOpen(const bp::tuple& args, const bp::dict& kwargs) {
  const RegistrySubkeys& self = Subkeys(args);
  const Common::WString name = ParseName<SubkeysOpenArguments>(VELRUN_TAG(2), Rest(args), kwargs);
  std::unique_ptr<Common::RegKey> key;
  if (Common::Error error = self.key->OpenSubKey(name, key)) throw error;
  return MakeKey(std::move(key));
}

bp::object SubkeysCreate(const bp::tuple& args, const bp::dict& kwargs) {
  const RegistrySubkeys& self = Subkeys(args);
  const Common::WString name = ParseName<SubkeysCreateArguments>(VELRUN_TAG(3), Rest(args), kwargs);
  std::unique_ptr<Common::RegKey> key;
  if (Common::Error error = self.key->CreateSubKey(name, key)) throw error;
  return MakeKey(std::move(key));
}

// delete(args, kwargs): the argument tuple and keyword dict of a call like get's.
bool SubkeysDelete(const RegistrySubkeys& self, const bp::tuple& args, const bp::dict& kwargs) {
  const Common::WString name = ParseName<SubkeysDeleteArguments>(VELRUN_TAG(4), args, kwargs);
  const Common::Error error = self.key->DeleteSubKey(name);
  if (error.GetCode() == Common::RegistryError::kSubKeyNotFound) return false;
  if (error) throw error;
  return true;
}

bool SubkeysContains(const RegistrySubkeys& self, const bp::object& name) {
  std::unique_ptr<Common::RegKey> key;
  if (Common::Error error = OpenSubkey(self, NameOperand(VELRUN_TAG(5), "SubkeysView.__contains__", "key_name", name), key))
    throw error;
  return key != nullptr;
}

bool SubkeysBool(const RegistrySubkeys& self) { return self.key->SubKeys()->IsValid(); }

RegistryKeyIterator SubkeysIter(const RegistrySubkeys& self) {
  return RegistryKeyIterator{self.key, std::shared_ptr<Common::RegKey::KeyIterator>(self.key->SubKeys())};
}

// Subkeys that cannot be opened are passed over.
bp::object KeyIteratorNext(RegistryKeyIterator& self) {
  while (self.iterator->IsValid()) {
    std::unique_ptr<Common::RegKey> key = self.iterator->GetKey();
    self.iterator->Next();
    if (key != nullptr) return MakeKey(std::move(key));
  }
  StopIteration();
}

// ---- ValuesView ----

const RegistryValues& Values(const bp::tuple& args) { return bp::extract<const RegistryValues&>(args[0])(); }

Common::Error OpenValue(const RegistryValues& self, const Common::WString& name, std::unique_ptr<Common::RegValue>& value) {
  Common::Error error = self.key->OpenValue(name, value);
  if (error.GetCode() == Common::RegistryError::kValueNotFound) return Common::Error();
  return error;
}

bp::object ValuesGet(const bp::tuple& args, const bp::dict& kwargs) {
  const RegistryValues& self = Values(args);
  const Common::WString name = ParseName<ValuesGetArguments>(VELRUN_TAG(6), Rest(args), kwargs);
  std::unique_ptr<Common::RegValue> value;
  if (Common::Error error = OpenValue(self, name, value)) throw error;
  return value != nullptr ? MakeRegistryValue(std::move(value)) : bp::object();
}

bp::object ValuesOpen(const bp::tuple& args, const bp::dict& kwargs) {
  const RegistryValues& self = Values(args);
  const Common::WString name = ParseName<ValuesOpenArguments>(VELRUN_TAG(7), Rest(args), kwargs);
  std::unique_ptr<Common::RegValue> value;
  if (Common::Error error = self.key->OpenValue(name, value)) throw error;
  return MakeRegistryValue(std::move(value));
}

struct CreateValueArguments {
  CreateValueArguments() : signature("ValuesView.create") {
    name = signature.AddArgument(0, "value_name", ArgParse::kRequired);
    signature.SetTakes(name, "a name (a str)");
    data = signature.AddArgument(1, "value_data", ArgParse::kRequired);
    signature.SetTakes(data, "the value's data: a str, a list of str, an int, bytes or a Blob");
    type = signature.AddArgument(2, "value_type", ArgParse::kOptional);
    signature.SetTakes(type, "a registry type name ('sz', 'msz', 'dword', 'qword' or 'bin'), or None to deduce it");
  }
  ArgParse::Signature signature;
  size_t name, data, type;
};

// create(value_name, value_data[, value_type]): writes the value (created or overwritten).
bp::object ValuesCreate(const bp::tuple& args, const bp::dict& kwargs) {
  constexpr Common::LineTag kTag = VELRUN_TAG(8);
  const RegistryValues& self = Values(args);
  Common::WString name;
  RegistryData data;
  try {
    const CreateValueArguments& a = ArgParse::Declared<CreateValueArguments>();
    const bp::tuple rest = Rest(args);  // the values borrow from it
    ArgParse::Values values;
    a.signature.Parse(rest, kwargs, values);
    name = values.Convert(kTag, a.name, [](const bp::object& v) { return ToWString(VELRUN_TAG(20), v); });
    data = ConvertRegistryData(kTag, values, a.data, a.type);
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(VELRUN_TAG(9), error);
  }
  std::unique_ptr<Common::RegValue> value;
  if (Common::Error error = self.key->CreateValue(name, value)) throw error;
  if (Common::Error error = value->Write(data, false)) throw error;
  return MakeRegistryValue(std::move(value));
}

bool ValuesDelete(const RegistryValues& self, const bp::tuple& args, const bp::dict& kwargs) {
  const Common::WString name = ParseName<ValuesDeleteArguments>(VELRUN_TAG(10), args, kwargs);
  const Common::Error error = self.key->DeleteValue(name);
  if (error.GetCode() == Common::RegistryError::kValueNotFound) return false;
  if (error) throw error;
  return true;
}

bool ValuesContains(const RegistryValues& self, const bp::object& name) {
  std::unique_ptr<Common::RegValue> value;
  if (Common::Error error = OpenValue(self, NameOperand(VELRUN_TAG(11), "ValuesView.__contains__", "value_name", name), value))
    throw error;
  return value != nullptr;
}

bool ValuesBool(const RegistryValues& self) { return self.key->Values()->IsValid(); }

RegistryValueIterator ValuesIter(const RegistryValues& self) {
  return RegistryValueIterator{self.key, std::shared_ptr<Common::RegKey::ValueIterator>(self.key->Values())};
}

bp::object ValueIteratorNext(RegistryValueIterator& self) {
  while (self.iterator->IsValid()) {
    std::unique_ptr<Common::RegValue> value = self.iterator->GetValue();
    self.iterator->Next();
    if (value != nullptr) return MakeRegistryValue(std::move(value));
  }
  StopIteration();
}

// ---- open_system_hive ----

struct OpenHiveArguments {
  OpenHiveArguments() : signature("open_system_hive") {
    hive = signature.AddKeywordArgument("hive", ArgParse::kOptional);
    signature.SetTakes(hive, "a hive name of HIVES ('HKLM', 'HKCR', 'HKCU', 'HKU'), or None");
    signature.SetDefault(hive, "'HKLM'");
    read_only = signature.AddKeywordArgument("readonly", ArgParse::kOptional);
    signature.SetTakes(read_only, "a bool, or None");
    signature.SetDefault(read_only, "True");
  }
  ArgParse::Signature signature;
  size_t hive, read_only;
};

// open_system_hive(hive="HKLM", readonly=True), keywords only.
std::shared_ptr<RegistryBranch> OpenSystemHive(const bp::tuple& args, const bp::dict& kwargs) {
  constexpr Common::LineTag kTag = VELRUN_TAG(12);
  const HiveTable table = MakeHiveTable();
  HiveDescriptor hive = table.at("HKLM");
  bool read_only = true;
  try {
    const OpenHiveArguments& a = ArgParse::Declared<OpenHiveArguments>();
    ArgParse::Values values;
    a.signature.Parse(args, kwargs, values);
    if (values.IsNotNone(a.hive)) {
      hive = values.Convert(kTag, a.hive, [&](const bp::object& v) {
        const std::string name = ToAsciiString(VELRUN_TAG(21), v);
        const auto found = table.find(name);
        if (found == table.end()) {
          std::string names;
          for (const auto& entry : table) names += (names.empty() ? "" : ",") + entry.first;
          throw Common::Error::CreateWithText(
              VELRUN_TAG(13), kErrorRegistryHive,
              Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::PyRegistryUnknownHive), name, names));
        }
        return found->second;
      });
    }
    if (values.IsNotNone(a.read_only)) {
      read_only = values.Convert(VELRUN_TAG(22), a.read_only,
                                 [](const bp::object& v) { return ExtractOrThrow<bool>(VELRUN_TAG(23), v); });
    }
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(VELRUN_TAG(14), error);
  }
  return std::make_shared<SystemHive>(std::move(hive), read_only);
}

bp::object OpenSystemHiveEntry(const bp::tuple& args, const bp::dict& kwargs) {
  return bp::object(OpenSystemHive(args, kwargs));
}

#ifdef VELRUN_TEST_HOOKS
// _test_write_raw(hive, path, name, type, data): writes a value of any registry type, creating
// the key when missing.
void TestWriteRaw(const std::string& hive, const bp::object& path, const bp::object& name, uint32_t type,
                  const bp::object& data) {
  const std::vector<uint8_t> bytes = BytesToBlob(VELRUN_TAG(16), data);
  const Windows::Registry registry(MakeHiveTable().at(hive).root, 1);
  if (!registry.SetValue(ToWString(VELRUN_TAG(17), path), ToWString(VELRUN_TAG(18), name), bytes.data(),
                         static_cast<Windows::DWORD>(bytes.size()), type))
    throw Common::Error::Create(VELRUN_TAG(19), Common::RegistryError::kWriteBinary);
}
#endif

}  // namespace

void RegisterRegistryScope() {
  RuntimeHolder runtime(VELRUN_TAG(15));
  ScopeClass<ScopeRegistry>& registry = runtime.GetNamespaceSelector().GetRegistryScope();
  bp::scope in_registry(registry);

  bp::list hives;
  std::vector<std::string> hive_names = {"HKLM", "HKCR", "HKCU", "HKU"};
  if (Common::IsWow64Process()) hive_names.insert(hive_names.end(), {"HKCU32", "HKLM32"});
  for (const std::string& name : hive_names) {
    registry.attr(("HIVE_" + name).c_str()) = FromAsciiString(name);
    hives.append(FromAsciiString(name));
  }
  registry.attr("HIVES") = FromFrozenSet(hives);

  const std::pair<const char*, size_t> types[] = {{"TYPE_SZ", kRegistryString},
                                                  {"TYPE_MSZ", kRegistryMultiString},
                                                  {"TYPE_DWORD", kRegistryDword},
                                                  {"TYPE_QWORD", kRegistryQword},
                                                  {"TYPE_BINARY", kRegistryBinary}};
  bp::list type_names;
  for (const auto& type : types) {
    registry.attr(type.first) = FromAsciiString(RegistryTypeName(type.second));
    type_names.append(FromAsciiString(RegistryTypeName(type.second)));
  }
  registry.attr("TYPES") = FromFrozenSet(type_names);

  bp::object branch = bp::class_<RegistryBranch, std::shared_ptr<RegistryBranch>, boost::noncopyable>(
      "Branch", "A hive of the registry opened for a script: its name, subkeys and values.", bp::no_init);
  DefProperty<Method<&BranchName>>(branch, "name", "The name of the hive or key.");
  DefProperty<Method<&BranchSubkeys>>(branch, "subkeys", "The subkeys, as a SubkeysView.");
  DefProperty<Method<&BranchValues>>(branch, "values", "The values, as a ValuesView.");
  bp::class_<RegistryKey, bp::bases<RegistryBranch>, std::shared_ptr<RegistryKey>, boost::noncopyable>(
      "Key", "A key of the registry.", bp::no_init);
  RegisterRegistryValue();
  bp::object subkeys = bp::class_<RegistrySubkeys>("SubkeysView", "The subkeys of a key.", bp::no_init);
  DefMethod<Raw<&SubkeysGet>>(subkeys, "get", {"key_name, /", "The subkey of that name, or None."});
  DefMethod<Raw<&SubkeysOpen>>(subkeys, "open", {"key_name, /", "The subkey of that name (0x00BE0081 if missing)."});
  DefMethod<Raw<&SubkeysCreate>>(subkeys, "create", {"key_name, /", "The subkey of that name, made if missing."});
  DefMethod<Method<&SubkeysDelete>>(subkeys, "delete",
                                    {"args, kwargs, /", "Delete the subkey named in args: whether it existed."});
  DefMethod<Method<&SubkeysIter>>(subkeys, "__iter__", {"", "An iterator over the subkeys."});
  DefMethod<Method<&SubkeysContains>>(subkeys, "__contains__",
                                      {"key_name, /", "Whether a subkey of that name exists."});
  DefMethod<Method<&SubkeysBool>>(subkeys, "__bool__", {"", "Whether the key has subkeys."});
  bp::object values = bp::class_<RegistryValues>("ValuesView", "The values of a key.", bp::no_init);
  DefMethod<Raw<&ValuesGet>>(values, "get", {"value_name, /", "The value of that name, or None."});
  DefMethod<Raw<&ValuesOpen>>(values, "open", {"value_name, /", "The value of that name (an error if missing)."});
  DefMethod<Raw<&ValuesCreate>>(values, "create", {"value_name, value_data, value_type=None, /",
                                                   "The value of that name, written with the data (and type)."});
  DefMethod<Method<&ValuesDelete>>(values, "delete",
                                   {"args, kwargs, /", "Delete the value named in args: whether it existed."});
  DefMethod<Method<&ValuesIter>>(values, "__iter__", {"", "An iterator over the values."});
  DefMethod<Method<&ValuesContains>>(values, "__contains__", {"value_name, /", "Whether a value of that name exists."});
  DefMethod<Method<&ValuesBool>>(values, "__bool__", {"", "Whether the key has values."});
  bp::object keys = bp::class_<RegistryKeyIterator>("KeyIterator", "An iterator over subkeys.", bp::no_init);
  DefMethod<Method<&KeyIteratorNext>>(keys, "__next__", {"", "The next subkey."});
  bp::object value_items = bp::class_<RegistryValueIterator>("ValueIterator", "An iterator over values.", bp::no_init);
  DefMethod<Method<&ValueIteratorNext>>(value_items, "__next__", {"", "The next value."});
  DefStatic<Raw<&OpenSystemHiveEntry>>(registry, "open_system_hive", {"*, hive='HKLM', readonly=True",
                                                                      "Open a hive of the registry, read-only unless readonly=False."});
#ifdef VELRUN_TEST_HOOKS
  DefStatic<Function<&TestWriteRaw>>(registry, "_test_write_raw",
                                     {"hive, path, name, type, data, /", "Write a value of any registry type."});
#endif
}

}  // namespace PyBind
