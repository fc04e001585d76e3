// The scope "tol": the listening flags, the activity states and statuses with their texts, and
// TolService.
#include <Python.h>

#include <boost/python/class.hpp>
#include <boost/python/dict.hpp>
#include <boost/python/scope.hpp>
#include <memory>

#include "pybind/runtime/runtime.h"
#include "pybind/services/scopes.h"
#include "pybind/tol/tol_messaging_channel.h"
#include "pybind/tol/tol_service.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/tol/tol_scope.cpp");

namespace bp = boost::python;

struct Constant {
  const char* name;
  int value;
  const char* text;
};

const Constant kStates[] = {
    {"STATE_PENDING", 0, "pending"},     {"STATE_RUNNING", 1, "running"},
    {"STATE_PAUSED", 2, "paused"},       {"STATE_WAITING", 3, "waiting"},
    {"STATE_WAITING_FOR_CHILDREN", 4, "waiting for children"},
    {"STATE_COMPLETED", 5, "completed"}, {"STATE_UNKNOWN", 6, "unknown"},
};

const Constant kStatuses[] = {
    {"STATUS_OK", 0, "ok"},
    {"STATUS_WITH_ERRORS", 1, "with errors"},
    {"STATUS_WITH_WARNINGS", 2, "with warnings"},
    {"STATUS_UNKNOWN", 3, "unknown"},
};

// Sets each constant and returns a read-only mapping of its value to its text.
template <size_t N>
bp::object DefineTable(bp::object& scope, const Constant (&table)[N]) {
  bp::dict texts;
  for (const Constant& row : table) {
    scope.attr(row.name) = row.value;
    texts[row.value] = row.text;
  }
  PyObject* proxy = PyDictProxy_New(texts.ptr());
  if (proxy == nullptr) bp::throw_error_already_set();
  return bp::object(bp::handle<>(proxy));
}

}  // namespace

void RegisterTolScope() {
  RuntimeHolder runtime(VELRUN_TAG(1));
  bp::object tol = runtime.GetNamespaceSelector().GetTolScope();
  tol.attr("LISTEN_SCOPE") = static_cast<int>(kListenScope);
  tol.attr("LISTEN_STATE") = static_cast<int>(kListenState);
  tol.attr("LISTEN_PROGRESS") = static_cast<int>(kListenProgress);
  tol.attr("LISTEN_RESULT") = static_cast<int>(kListenResult);
  tol.attr("LISTEN_VERBOSELY") = static_cast<int>(kListenVerbosely);
  bp::object states = DefineTable(tol, kStates);
  bp::object statuses = DefineTable(tol, kStatuses);
  tol.attr("STATES") = states;
  tol.attr("STATUSES") = statuses;
  bp::scope in_tol(tol);
  bp::object service = bp::class_<TolService, std::shared_ptr<TolService>, boost::noncopyable>(
      "TolService", "The activity service of a connection: listening, commands, results and control.", bp::no_init);
  DefTolMethods(service);
}

}  // namespace PyBind
