// The scope "fs": callables that give the paths of the special folders.
#include <boost/python/scope.hpp>

#include "pybind/runtime/conversions.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/platform_scopes.h"
#include "pybind/runtime/runtime.h"
#include "pycommon/special_directory.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/runtime/fs_scope.cpp");

namespace bp = boost::python;

// A function of the fs scope: the path of one special folder, whatever the arguments.
template <int Id>
PyObject* SpecialDir(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) {
  return bp::incref(FromWString(PyCommon::SpecialDirectoryPath(Id)).ptr());
}

}  // namespace

void RegisterFsScope() {
  RuntimeHolder runtime(VELRUN_TAG(1));
  ScopeClass<ScopeFileApi>& fs = runtime.GetNamespaceSelector().GetFsScope();
  bp::scope in_fs(fs);
  DefStatic<&SpecialDir<143>>(fs, "APPDATA_COMMON", {"*args, **kwargs", "The application data folder of all users."});
  DefStatic<&SpecialDir<144>>(fs, "APPDATA_USER", {"*args, **kwargs", "The user's roaming application data folder."});
  DefStatic<&SpecialDir<145>>(fs, "APPDATA_USER_LOCAL",
                              {"*args, **kwargs", "The user's local application data folder."});
  DefStatic<&SpecialDir<149>>(fs, "TEMP_DIRECTORY", {"*args, **kwargs", "The folder of temporary files."});
}

}  // namespace PyBind
