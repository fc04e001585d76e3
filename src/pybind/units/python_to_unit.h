// Python values to units: the conversion every binding uses where a script hands the system a
// unit, and the unit construction from call arguments ("value", "flat", "binary", "traits",
// "intmode") that the Unit class's constructor shares.
//
// A Unit gives a deep copy of the node it designates; other values are converted adaptively
// (scalars, str and bytes, Blob, Error, Guid, lists, dicts, the tuple forms with a type and with
// traits, objects with a "to_unit" method). Needs the interpreter lock.
#ifndef VELRUN_PYBIND_UNITS_PYTHON_TO_UNIT_H_
#define VELRUN_PYBIND_UNITS_PYTHON_TO_UNIT_H_

#include <memory>

#include <boost/python/dict.hpp>
#include <boost/python/object.hpp>
#include <boost/python/tuple.hpp>

#include "common/line_tag.h"
#include "pybind/runtime/arg_parse.h"
#include "por/unit_factory.h"
#include "pybind/units/flat_factory.h"
#include "pybind/units/unit_handle.h"

namespace PyBind {

// Never null. None and every conversion failure: 0x01FA0027 (the failure as its cause).
std::unique_ptr<Por::Construction::Unit> ObjectToUnit(Common::LineTag tag, const boost::python::object& value);
// Null for None; else as ObjectToUnit.
std::unique_ptr<Por::Construction::Unit> ObjectToUnitOrNull(Common::LineTag tag, const boost::python::object& value);
// A handle owning the new unit as its root, registered under `record`; the OrNull form gives the
// empty handle for None.
UnitHandle ObjectToUnitHandle(Common::LineTag tag, const boost::python::object& value, const UnitMonitorRecord& record);
UnitHandle ObjectToUnitHandleOrNull(Common::LineTag tag, const boost::python::object& value,
                                    const UnitMonitorRecord& record);

// The unit of a call's arguments: at most one of "value" (all positional arguments as one tuple,
// or the keyword), "flat" and "binary"; the keywords "traits" and "intmode". Argument errors are
// 0x01FA000A (caused by the parser's 0x01FA0024 or the int mode's 0x01FA0023); conversion errors
// pass unchanged. The first form takes a fast call (see native_function.h).
std::shared_ptr<Por::Construction::Unit> UnitFromCallArguments(FlatFactory& flat,
                                                                Por::Construction::UnitFactory& factory,
                                                                PyObject* const* args, Py_ssize_t nargs,
                                                                PyObject* kwnames);
std::shared_ptr<Por::Construction::Unit> UnitFromCallArguments(FlatFactory& flat,
                                                                Por::Construction::UnitFactory& factory,
                                                                const boost::python::tuple& args,
                                                                const boost::python::dict& kwargs);
// The parameters of the construction, declared once.
const ArgParse::Signature& UnitArgumentsSignature();

}  // namespace PyBind

#endif  // VELRUN_PYBIND_UNITS_PYTHON_TO_UNIT_H_
