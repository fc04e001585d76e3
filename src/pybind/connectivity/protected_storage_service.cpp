#include "pybind/connectivity/protected_storage_service.h"

#include <boost/python/class.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/scope.hpp>
#include <utility>

#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/gil.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/connectivity/protected_storage_service.cpp");

namespace bp = boost::python;

struct ResolveSignature {
  ResolveSignature() : signature("ProtectedStorage.resolve_user_name") {
    token = signature.AddKeywordArgument("token", ArgParse::kRequired);
    signature.SetTakes(token, "a credentials token (a str)");
  }
  ArgParse::Signature signature;
  size_t token;
};

PyObject* ResolveUserName(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const ProtectedStorageService& service = bp::extract<const ProtectedStorageService&>(self);
  Common::WString token;
  try {
    const ResolveSignature& s = ArgParse::Declared<ResolveSignature>();
    ArgParse::Values values;
    s.signature.Parse(args, nargs, kwnames, values);
    token = values.Convert(VELRUN_TAG(1), s.token, [](const bp::object& v) { return ToWString(VELRUN_TAG(10), v); });
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(VELRUN_TAG(2), error);
  }
  std::shared_ptr<ProtectedStorage> storage = service.storage;
  Common::WString name;
  {
    // A connection's resolver is a remote call.
    MultiThreadingUnlock unlocked;
    name = storage->ResolveUserName(token);
  }
  return bp::incref(FromWString(name).ptr());
}

}  // namespace

bp::object MakeProtectedStorageObject(std::shared_ptr<ProtectedStorage> storage) {
  return bp::object(ProtectedStorageService{std::move(storage)});
}

void RegisterProtectedStorageClass() {
  RuntimeHolder runtime(VELRUN_TAG(3));
  bp::scope in_connectivity(runtime.GetNamespaceSelector().GetConnectivityScope());
  bp::object cls = bp::class_<ProtectedStorageService>(
      "ProtectedStorage", "A connection's credentials resolver.", bp::no_init);
  DefMethod<&ResolveUserName>(cls, "resolve_user_name",
                              {ArgParse::Declared<ResolveSignature>().signature.Parameters(),
                               "The user name a credentials token stands for."});
}

}  // namespace PyBind
