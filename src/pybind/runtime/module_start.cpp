#include <Python.h>

#include <boost/python/docstring_options.hpp>
#include <boost/python/errors.hpp>
#include <boost/python/import.hpp>
#include <boost/python/make_function.hpp>
#include <boost/python/scope.hpp>
#include <string>

#include "async/service.h"
#include "common/deferred_release.h"
#include "common/error.h"
#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "common/text.h"
#include "core/component_descriptions.h"
#include "dml/client/operations/operation_definitions.h"
#include "pybind/registry/registry_scope.h"
#include "pybind/runtime/api_capsule.h"
#include "pybind/runtime/common_scope.h"
#include "pybind/runtime/module_entry.h"
#include "pybind/runtime/runtime.h"
#include "pybind/runtime/execution_system.h"
#include "pybind/runtime/platform_scopes.h"
#include "pybind/runtime/gil.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/waits.h"
#include "pybind/services/runtime_components.h"
#include "pybind/services/scopes.h"
#include "pybind/units/unit_class.h"
#include "pycommon/console_trace.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"
#include "system/module_resources.h"
#include "tol/history/record.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/runtime/module_start.cpp");

// The initialiser's own site.
constexpr Common::LineTag kInitTag = VELRUN_TAG(1);

namespace bp = boost::python;

void SetRuntimeError(const std::string& utf8) { PyErr_SetString(PyExc_RuntimeError, utf8.c_str()); }

// Shuts the runtime down from Python's exit hooks, while the interpreter is still whole: after
// the non-daemon threads have been joined, before the interpreter finalizes. Then the process-wide
// services go: the deferred-release service waits for the threads handed to it, and the
// execution service is torn down in its two phases. Both wait with the interpreter lock
// released, since the threads they wait for may need it to let go of Python objects.
void AtExit() {
  ShutdownRuntime();
  MultiThreadingUnlockIfHeld unlocked;
  Common::DeferredReleaseService::Instance().Shutdown();
  Async::Detail::DestroyService();
}

bool RuntimeExists() {
  try {
    RuntimeHolder probe(kInitTag);
    return true;
  } catch (const Common::Error&) {
    return false;
  }
}

}  // namespace

bool LoadModuleResources(std::string* reason) {
  return Common::MessageCatalogue::IsLoaded() || Common::ProcessModuleResources().LoadCatalogue(reason);
}

void ApplyInterpreterVerbosity() {
  if (Py_VerboseFlag != 0) SetConsoleTraceEnabled(true);
}

PyObject* InitModule(PyModuleDef& definition, void (*body)()) {
  PyObject* module = PyModule_Create2(&definition, PYTHON_API_VERSION);
  if (module == nullptr) return nullptr;
  try {
    bp::scope in_module(bp::object(bp::handle<>(bp::borrowed(module))));
    body();
    return module;
  } catch (const bp::error_already_set&) {
    // The Python error is set already.
  } catch (const Common::Error& error) {
    const Common::WString wide = Common::Error::ToText(error);
    std::string text;
    if (!Common::Utf16ToUtf8(text, wide.data(), wide.size()))
      text = Common::ToUtf8(FormatMessage(Common::Msg::PyInitErrorTag, {Common::HexWText(error.GetLineTag())}));
    SetRuntimeError(text);
  } catch (...) {
    SetRuntimeError(Common::ToUtf8(FormatMessage(Common::Msg::PyInitUnknownException, {Common::HexWText(kInitTag)})));
  }
  Py_DECREF(module);
  return nullptr;
}

// Each scope is also the module velrun.<scope>, so that `import velrun.dml` and
// `from velrun.dml import ViewSpec` work as for a package.
void PublishScopeModules(const bp::object& module) {
  bp::object modules = bp::import("sys").attr("modules");
  const bp::object prefix = module.attr("__name__") + ".";
  for (const char* scope : {"common", "registry", "fs", "trace", "plain", "connectivity", "dml", "tol", "qarn",
                            "remoting"}) {
    modules[prefix + scope] = module.attr(scope);
  }
}

void ModuleBody() {
  // The interpreter lock exists from interpreter start (PyEval_InitThreads does nothing since 3.7).
  // One runtime per process: a second initialisation would replace the first without shutting it
  // down, so it is refused.
  if (RuntimeExists())
    throw Common::Error::CreateWithText(kInitTag, kErrorInternal,
                                        Common::MessageCatalogue::Wide(Common::Msg::PyRuntimeExists));
  // Whatever the binding library still documents shows its docstring only, not its C++ signature.
  bp::docstring_options user_docstrings_only(true, false, false);
  RememberMainThread();
  CreateRuntime();
  bp::import("atexit").attr("register")(bp::make_function(&AtExit));
  ApplyInterpreterVerbosity();
  Dml::Operation::RegisterSchemas();
  Tol::History::Plain::RegisterSchemas();
  Core::RegisterComponentDescriptions();
  PublishApi();

  RegisterCommonScope();
  RegisterRegistryScope();
  RegisterFsScope();
  RegisterTraceScope();
  RegisterPlainScope();
  RegisterConnectivityScope();
  RegisterDmlScope();
  RegisterTolScope();
  RegisterQarnScope();
  RegisterRemotingScope();

  RuntimeHolder runtime(VELRUN_TAG(2));
  std::shared_ptr<MessengerRegistry> registry = QueryRuntimeComponent<MessengerRegistry>(runtime, kMessengerRegistryId);
  // The registry lives as a runtime component until after the execution system has shut down.
  runtime.GetExecutionSystem().SetMessengerRegistry(registry.get());
  QualifyScopeClasses(bp::scope());
  PublishScopeModules(bp::scope());
}

}  // namespace PyBind
