// The two crossings between Common::Error and Python exceptions.
//
// A Common::Error leaving an entry point becomes velrun.Exception(text, binary form); a Python
// exception reaching native code becomes an error of module 0x01FA carrying the Python call stack
// where one is known. All functions run with the interpreter lock held.
#ifndef VELRUN_PYBIND_RUNTIME_ERROR_TRANSLATION_H_
#define VELRUN_PYBIND_RUNTIME_ERROR_TRANSLATION_H_

#include <Python.h>

#include <boost/python/object_fwd.hpp>

#include "common/error.h"
#include "common/line_tag.h"
#include "pycommon/python_errors.h"

namespace PyBind {

// Sets velrun.Exception(args = (chain text, binary form)) as the pending Python error.
void TranslateErrorToPython(PyObject* exception_class, const Common::Error& error);

// Registers TranslateErrorToPython for Common::Error with the binding library. The translator
// keeps its own reference to the class for the life of the process, so that it still works (and
// never releases a Python object) while the interpreter shuts down.
void RegisterErrorTranslator(PyObject* exception_class);

// velrun.Exception.__str__: self.args[0] when it is a str (the chain text of an exception the
// module raised), else the text Exception gives for these arguments ("" for none).
boost::python::object ExceptionStr(const boost::python::object& self);

// The error in a binary form held by `data`: None gives the empty error, bytes are read, any
// other object raises TypeError (raw: boost::python::error_already_set). Bytes that hold no record
// and are no form of success (damaged or cut inside their first record) throw 0x01FA0004; a form
// damaged later gives the records before the damage.
Common::Error ErrorFromBinaryObject(const boost::python::object& data);

// A Python exception (borrowed type, value, traceback) as an error, by these rules in order:
// null type: 0x01FA0001; KeyboardInterrupt (or subclass): 0x01FA0014 without fields; null value:
// 0x01FA0001; velrun.Exception: the error it carries; anything else: 0x01FA0002 with str(value)
// (or the type's name when that is empty), "pyerr" and, given a traceback, "stack".
Common::Error ErrorFromPythonExceptionTriple(Common::LineTag tag, int64_t pyerr, PyObject* type, PyObject* value,
                                             PyObject* traceback);
// The pending Python error, fetched, normalized and cleared.
Common::Error ErrorFromCurrentPythonException(Common::LineTag tag, int64_t pyerr);
// The exception the calling thread is handling (sys.exc_info()), pyerr 1; the indicator stays.
Common::Error ErrorFromHandledPythonException(Common::LineTag tag);
// The triple rules with pyerr 1.
Common::Error ErrorFromPythonTriple(Common::LineTag tag, PyObject* type, PyObject* value, PyObject* traceback);

// The running Python frames, innermost first; throws 0x01FA002B when no frame runs.
PythonCallStack GetPythonCallStack(Common::LineTag tag);
// The frames of a traceback object, deepest first.
PythonCallStack CallStackFromTraceback(PyObject* traceback);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_ERROR_TRANSLATION_H_
