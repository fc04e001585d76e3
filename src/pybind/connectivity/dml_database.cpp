#include "pybind/connectivity/dml_database.h"

#include <boost/python/class.hpp>
#include <boost/python/scope.hpp>
#include <memory>
#include <string>

#include "common/message_catalogue.h"
#include "common/text.h"
#include "dml/client/operations/delete_by_pattern.h"
#include "pybind/connectivity/connection_protocols.h"
#include "pybind/connectivity/test_local_pair.h"
#include "pybind/dml/dml_service.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/gil.h"
#include "pybind/runtime/guid.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"
#include "pybind/services/runtime_components.h"
#include "pycommon/console_trace.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"
#include "pycommon/dml/dml_messengers.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/connectivity/dml_database.cpp");

namespace bp = boost::python;

constexpr Common::LineTag kInitTag = VELRUN_TAG(1);

struct DatabaseArguments {
  DatabaseArguments() : signature("DmlDatabase") {
    config = signature.AddPositionalArgument(0, ArgParse::kRequired, "config_text");
    signature.SetTakes(config, "a store descriptor \"SCHEME://PATH\" (\"in-memory://\", \"sqlite-v2:///path/file\")");
    id = signature.AddKeywordArgument("id", ArgParse::kOptional);
    signature.SetTakes(id, "a Guid or its text, or None for a new one");
    user_data = signature.AddKeywordArgument("user_data", ArgParse::kOptional);
  }
  ArgParse::Signature signature;
  size_t config, id, user_data;
};

// The schemes a descriptor names a store by; any other one opens a first-schema file at its path.
constexpr const char16_t* kKnownSchemes[] = {u"in-memory://", u"sqlite-v2://", u"large-sqlite-v2://", u"sqlite://",
                                             u"filteredv1://", u"config://"};

// The configuration text of a database: a store descriptor, which names its scheme. A text without
// "://" before its first "#" would open a file of that name in the current folder (a typo such as
// "in-memory" made a store there): it is refused, creating nothing.
Common::WString ConfigText(const bp::object& value) {
  Common::WString config = ToWString(VELRUN_TAG(12), value);
  if (config.substr(0, config.find(u'#')).find(u"://") == Common::WString::npos) {
    throw Common::Error::CreateWithText(VELRUN_TAG(13), kErrorInvalidArgument,
                                        Common::CatalogueText(Common::Msg::PyDmlDescriptorNoScheme));
  }
  return config;
}

// A scheme of no store type opens its path as a first-schema file, as the descriptor says: a
// UserWarning names it (raised as an error, when a filter makes it one, before anything is opened).
void WarnOfUnknownScheme(const Common::WString& config) {
  const Common::WString locator = config.substr(0, config.find(u'#'));
  const size_t scheme_end = locator.find(u"://");
  const Common::WString scheme = locator.substr(0, scheme_end + 3);
  for (const char16_t* known : kKnownSchemes)
    if (scheme == known) return;
  const std::string warning = FormatNarrow(Common::Msg::PyDmlDescriptorUnknownScheme,
                                           {Common::ToUtf8(scheme), Common::ToUtf8(locator.substr(scheme_end + 3))});
  if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) bp::throw_error_already_set();
}

std::shared_ptr<StableConnectionRegistry> Registry(RuntimeHolder& runtime) {
  return QueryRuntimeComponent<StableConnectionRegistry>(runtime, kStableConnectionRegistryId);
}

std::shared_ptr<DmlDatabase> MakeDatabase(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Common::WString config;
  Common::Guid id;
  bp::object user_data;
  try {
    const DatabaseArguments& a = ArgParse::Declared<DatabaseArguments>();
    ArgParse::Values values;
    a.signature.Parse(args, nargs, kwnames, values);
    config = values.Convert(VELRUN_TAG(2), a.config, [](const bp::object& v) { return ConfigText(v); });
    if (values.IsNotNone(a.id)) {
      id = values.Convert(VELRUN_TAG(3), a.id, [](const bp::object& v) { return ExtractGuid(VELRUN_TAG(11), v); });
    } else {
      Common::GuidTemplate::Generate(id);
    }
    user_data = values.Object(a.user_data);
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kInitTag, error);
  }
  WarnOfUnknownScheme(config);
  RuntimeHolder runtime(VELRUN_TAG(4));
  std::shared_ptr<StableConnectionRegistry> registry = Registry(runtime);
  Por::Construction::UnitFactory& factory = *runtime.GetUnitFactory();
  {
    // Opening a file store (and closing it again after a refused registration) needs no Python.
    MultiThreadingUnlock unlocked;
    LocalDmlPair pair = MakeLocalDmlPair(config, factory);
    StableConnectionServices services;
    services.post_office = std::move(pair.post_office);
    services.object_registry = std::move(pair.object_registry);
    registry->Register(id, kServiceDml, services);
  }
  return std::make_shared<DmlDatabase>(id, user_data);
}

bp::object DmlOf(const DmlDatabase& self) { return self.GetDml(); }
bp::object Id(const DmlDatabase& self) { return GuidToPython(self.GetId()); }
bp::object UserData(const DmlDatabase& self) { return self.GetUserData(); }
void Close(DmlDatabase& self) { self.Close(); }

}  // namespace

DmlDatabase::~DmlDatabase() {
  if (closed_) return;
  TraceInfo(VELRUN_TAG(5), "DML Database: dctor on '" + Common::GuidTemplate::ToString(id_) + "'");
  try {
    Close();
  } catch (const Common::Error& error) {
    TraceError(VELRUN_TAG(6), "DML Database: dctor: unexpected exception", error);
  }
}

bp::object DmlDatabase::GetDml() const {
  RuntimeHolder runtime(VELRUN_TAG(7));
  std::shared_ptr<StableConnectionRegistry> registry = Registry(runtime);
  std::shared_ptr<DmlPostOffice> post_office = registry->GetPostOffice(id_);
  std::shared_ptr<DmlObjectRegistry> object_registry = registry->GetObjectRegistry(id_);
  return MakeDmlServiceObject(id_, GetUserData(), std::move(post_office), std::move(object_registry),
                              Dml::DeleteByPattern::kLocalPagesPerRegistration,
                              ExecutionSystem::Placement::kCallingThread);
}

void DmlDatabase::Close() {
  if (closed_) return;
  TraceInfo(VELRUN_TAG(8), "DML Database: close on '" + Common::GuidTemplate::ToString(id_) + "'");
  closed_ = true;
  RuntimeHolder runtime(VELRUN_TAG(9));
  std::shared_ptr<StableConnectionRegistry> registry = Registry(runtime);
  // The database's cores may close here, which waits for their threads.
  MultiThreadingUnlockIfHeld unlocked;
  registry->Unregister(id_);
}

void RegisterDmlDatabaseClass() {
  RuntimeHolder runtime(VELRUN_TAG(10));
  bp::scope in_connectivity(runtime.GetNamespaceSelector().GetConnectivityScope());
  bp::object cls = bp::class_<DmlDatabase, std::shared_ptr<DmlDatabase>, boost::noncopyable>(
      "DmlDatabase", "A local Dml database served inside the process.", bp::no_init);
  DefConstructor<&MakeDatabase>(
      cls, {ArgParse::Declared<DatabaseArguments>().signature.Parameters(),
            "Open the local Dml database of a configuration text (\"in-memory://\", \"sqlite-v2://FILE\", ...)."});
  DefProperty<Method<&DmlOf>>(cls, "dml", "A new DmlService of the database.");
  DefProperty<Method<&Id>>(cls, "id", "The database id (a Guid).");
  DefProperty<Method<&UserData>>(cls, "user_data", "The object given with the database (None without).");
  DefMethod<Method<&Close>>(cls, "close", {"", "Unregister the database; its services fail from then on."});
  // `with DmlDatabase(...) as x:` closes the database at the end of the block.
  DefClosingContext<DmlDatabase>(cls, "The database itself.", "Close the database.");
#ifdef VELRUN_TEST_HOOKS
  RegisterTestLocalPair();
#endif
}

}  // namespace PyBind
