// report and subscribe of DmlService: a Dml view request whose objects and changes reach a queue.
#ifndef VELRUN_PYBIND_DML_DML_QUEUE_METHODS_H_
#define VELRUN_PYBIND_DML_DML_QUEUE_METHODS_H_

#include <boost/python/object.hpp>

namespace PyBind {

void DefQueueMethods(const boost::python::object& cls);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_DML_DML_QUEUE_METHODS_H_
