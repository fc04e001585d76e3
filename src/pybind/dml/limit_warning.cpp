#include "pybind/dml/limit_warning.h"

#include <Python.h>

#include <string>

#include "dml/client/options/report_options.h"
#include "pybind/runtime/gil.h"
#include "pycommon/dml/dml_messengers.h"

namespace PyBind {
namespace {

namespace bp = boost::python;

PyObject *warning_class = nullptr;  // set once at start-up, kept for the process

std::string Text(uint32_t limit) {
  return "the read ended at the default limit of " + std::to_string(limit) +
         " objects and more may match: give \"LimitOptions\" in the query's "
         "options to read them, e.g. ViewSpec(pattern, {'LimitOptions': 5000})";
}

}  // namespace

void RegisterLimitWarning(bp::object &scope) {
  if (warning_class == nullptr) {
    warning_class = PyErr_NewExceptionWithDoc("velrun.dml.LimitWarning",
                                              "A read without \"LimitOptions\" ended with exactly the default limit "
                                              "of its connection: more "
                                              "objects may match.",
                                              PyExc_UserWarning, nullptr);
    if (warning_class == nullptr) bp::throw_error_already_set();
  }
  scope.attr("LimitWarning") = bp::object(bp::handle<>(bp::borrowed(warning_class)));
}

uint32_t DefaultLimitThatCut(const Dml::ViewSpec &view, const Dml::PostOffice &office, uint64_t count) {
  const auto *messenger = dynamic_cast<const DmlPostOffice *>(&office);
  if (messenger == nullptr) return 0;
  const uint32_t limit = messenger->DefaultLimit();
  if (limit == 0xFFFFFFFFu || count != limit) return 0;
  return Dml::ReportOptions::HasLimit(view.options.get()) ? 0 : limit;
}

void WarnLimitCut(uint32_t limit) {
  if (PyErr_WarnEx(warning_class, Text(limit).c_str(), 1) < 0) bp::throw_error_already_set();
}

void WarnLimitCutFromWorker(uint32_t limit, uint64_t action_id) {
  InterpreterLock lock;
  if (!lock.Acquired() || warning_class == nullptr) return;
  const std::string text = "action " + std::to_string(action_id) + ": " + Text(limit);
  if (PyErr_WarnEx(warning_class, text.c_str(), 1) < 0) PyErr_WriteUnraisable(warning_class);
}

}  // namespace PyBind
