// The scope "fs": callables that give the paths of the special folders.
#include <boost/python/dict.hpp>
#include <boost/python/raw_function.hpp>
#include <boost/python/scope.hpp>
#include <boost/python/tuple.hpp>

#include "pybind/runtime/conversions.h"
#include "pybind/runtime/platform_scopes.h"
#include "pybind/runtime/runtime.h"
#include "pycommon/special_directory.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/runtime/fs_scope.cpp");

namespace bp = boost::python;

// A callable of the fs scope: the path of one special folder, whatever the arguments.
struct SpecialDirSelector {
  int id;

  bp::object operator()(const bp::tuple&, const bp::dict&) const {
    return FromWString(PyCommon::SpecialDirectoryPath(id));
  }
};

}  // namespace

void RegisterFsScope() {
  RuntimeHolder runtime(VELRUN_TAG(1));
  ScopeClass<ScopeFileApi>& fs = runtime.GetNamespaceSelector().GetFsScope();
  bp::scope in_fs(fs);
  const std::pair<int, const char*> folders[] = {
      {143, "APPDATA_COMMON"}, {144, "APPDATA_USER"}, {145, "APPDATA_USER_LOCAL"}, {149, "TEMP_DIRECTORY"}};
  for (const auto& folder : folders) fs.attr(folder.second) = bp::raw_function(SpecialDirSelector{folder.first});
}

}  // namespace PyBind
