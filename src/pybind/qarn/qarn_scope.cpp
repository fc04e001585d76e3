// The scope "qarn": the item tree's value classes and the services that browse the tree of a
// connection.
#include <boost/python/scope.hpp>

#include "pybind/qarn/global_tree.h"
#include "pybind/qarn/item_key.h"
#include "pybind/qarn/items.h"
#include "pybind/runtime/runtime.h"
#include "pybind/services/scopes.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/qarn/qarn_scope.cpp");

}  // namespace

void RegisterQarnScope() {
  RuntimeHolder runtime(VELRUN_TAG(1));
  boost::python::scope in_qarn(runtime.GetNamespaceSelector().GetQarnScope());
  RegisterItemKeyClass();
  RegisterItemTypeClass();
  RegisterItemClass();
  RegisterItemUrlClass();
  RegisterGlobalTreeClass();
  RegisterQarnServiceClass();
}

}  // namespace PyBind
