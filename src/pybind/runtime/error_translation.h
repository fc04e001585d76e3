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

// The classes an error reaches a script as: velrun.Exception, and its subclasses that are also a
// TypeError or a ValueError, for the errors of arguments.
struct ExceptionClasses {
  PyObject* exception;
  PyObject* type_error;
  PyObject* value_error;
};

// Sets velrun.Exception(args = (chain text, binary form)) as the pending Python error. The error a
// script sees leads with what failed: job descriptions (0xF90004) on top of it are left out. An
// argument error (ArgumentFaultOf) is raised as the subclass of its fault.
void TranslateErrorToPython(const ExceptionClasses& classes, const Common::Error& error);

// Makes the two subclasses of velrun.Exception (velrun.ArgumentTypeError, velrun.ArgumentValueError)
// and registers TranslateErrorToPython for Common::Error with the binding library. The translator
// keeps its own references to the classes for the life of the process, so that it still works (and
// never releases a Python object) while the interpreter shuts down. Returns the classes.
ExceptionClasses RegisterErrorTranslator(PyObject* exception_class);

// Which Python class beside velrun.Exception an error takes when it reaches a script.
enum class ArgumentFault { kNone, kType, kValue };

// The fault of an argument error: of 0x01FA000A (its field "exception", else what its causes say),
// of the conversion errors a comparison raises as they are (0x01FA002E and 0x01FA0027 a TypeError,
// 0x01FA0018 a ValueError), and of 0x01FA0004 and 0x01FA001B when a cause says. kNone for any other
// error, and where the causes say nothing.
ArgumentFault ArgumentFaultOf(const Common::Error& error);
// What the chain from `error` down says: the first record that tells a wrong type (a parse error, an
// unexpected type, a Python TypeError) from a refused value (a bad length, GUID text or registry
// type name, a Python ValueError or OverflowError, 0x01FA0004 "Invalid argument."). kNone when none.
ArgumentFault FaultOfChain(const Common::Error& error);
// "TypeError" or "ValueError", the value of the field "exception" of an argument error.
const char* FaultName(ArgumentFault fault);

// `error` without the records of the job framework on its top that only wrap their cause (a job's
// description 0xF90004 "ASYNC: ... job.", an error thrown out of an operation 0xF90006, a work item
// 0xF9000B, a completion 0xF90011, a detached job 0xF90009): the first record below them. One
// without a cause stays.
Common::Error WithoutJobDescriptions(const Common::Error& error);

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
