// The scope "dml": the create modes, the object key and id functions, ViewSpec and DmlService.
#include <boost/python/class.hpp>
#include <boost/python/scope.hpp>
#include <memory>

#include "dml/object_key.h"
#include "por/util/copy_unit.h"
#include "pybind/dml/dml_queue_methods.h"
#include "pybind/dml/dml_service.h"
#include "pybind/dml/limit_warning.h"
#include "pybind/dml/view_spec.h"
#include "pybind/runtime/guid.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"
#include "pybind/services/scopes.h"
#include "pybind/units/unit_class.h"
#include "pycommon/dml/dml_actions.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/dml/dml_scope.cpp");

namespace bp = boost::python;

bp::object GetObjectKey(const Unit& object) {
  RuntimeHolder runtime(VELRUN_TAG(1));
  const Por::View::Unit& key = Dml::GetObjectKey(object.GetUnit());
  return bp::object(
      Unit(UnitHandle(Por::Util::CopyUnit(key, *runtime.GetUnitFactory()), UnitMonitorRecord(kAllocObjectKey))));
}

bp::object GetObjectId(const Unit& object) {
  RuntimeHolder runtime(VELRUN_TAG(2));
  return GuidToPython(Dml::GetObjectId(object.GetUnit()));
}

bp::object GetIdByKey(const Unit& key) {
  RuntimeHolder runtime(VELRUN_TAG(3));
  return GuidToPython(Dml::GetIdByKey(key.GetUnit()));
}

}  // namespace

void RegisterDmlScope() {
  RuntimeHolder runtime(VELRUN_TAG(4));
  ScopeClass<ScopeDml>& dml = runtime.GetNamespaceSelector().GetDmlScope();
  dml.attr("CREATE_NEW") = static_cast<int>(kCreateNew);
  dml.attr("CREATE_IF_NOT_EXIST") = static_cast<int>(kCreateIfNotExist);
  dml.attr("CREATE_OR_REPLACE") = static_cast<int>(kCreateOrReplace);
  DefStatic<Function<&GetObjectKey>>(dml, "get_object_key", {"object, /", "A copy of the key of a Dml object."});
  DefStatic<Function<&GetObjectId>>(dml, "get_object_id", {"object, /", "The object id of a Dml object (a Guid)."});
  DefStatic<Function<&GetIdByKey>>(dml, "get_id_by_key", {"key, /", "The object id that belongs to a key (a Guid)."});
  RegisterViewSpecClass();
  bp::scope in_dml(dml);
  bp::object scope(dml);
  RegisterLimitWarning(scope);
  bp::object service = bp::class_<DmlService, std::shared_ptr<DmlService>, boost::noncopyable>(
      "DmlService", "The Dml service of a connection: queries, queue requests and edits.", bp::no_init);
  DefQueryMethods(service);
  DefQueueMethods(service);
  DefEditMethods(service);
}

}  // namespace PyBind
