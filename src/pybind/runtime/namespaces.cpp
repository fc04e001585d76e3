#include "pybind/runtime/namespaces.h"

namespace PyBind {

NamespaceBinder::NamespaceBinder()
    : common_("common", boost::python::no_init),
      registry_("registry", boost::python::no_init),
      fs_("fs", boost::python::no_init),
      trace_("trace", boost::python::no_init),
      plain_("plain", boost::python::no_init),
      connectivity_("connectivity", boost::python::no_init),
      dml_("dml", boost::python::no_init),
      tol_("tol", boost::python::no_init),
      qarn_("qarn", boost::python::no_init),
      remoting_("remoting", boost::python::no_init) {}

// Members are destroyed in reverse order of declaration: remoting first, common last.
NamespaceBinder::~NamespaceBinder() = default;

}  // namespace PyBind
