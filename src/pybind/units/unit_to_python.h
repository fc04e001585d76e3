// Units to native Python values: the (type, value) pair of a data unit, the assembled form of a
// whole unit (tuples, dicts and lists that the unit construction turns back into an equal unit),
// and the conversion of property and trait names. Needs the interpreter lock.
#ifndef VELRUN_PYBIND_UNITS_UNIT_TO_PYTHON_H_
#define VELRUN_PYBIND_UNITS_UNIT_TO_PYTHON_H_

#include <string>

#include <boost/python/object.hpp>

#include "common/line_tag.h"
#include "por/construction.h"
#include "por/name_ref.h"
#include "pybind/units/flat_factory.h"

namespace PyBind {

// The FlatTypeInfo and the Python value of a data unit; an Array or a Composite throws 0xFA000A.
void DataUnitToPython(const Por::View::Unit& unit, boost::python::object& type, boost::python::object& value,
                      FlatFactory& flat);

// (T, v) / (T, v, L) for a data unit, (dict,) / (dict, L) for a composite, (list,) / (list, L) for
// an array; L lists (name, assembled value) per trait in the unit's trait order.
boost::python::object AssembleUnit(FlatFactory& flat, const Por::View::Unit& unit);

// The unit printer's text without its trailing line feeds.
Common::WString UnitToCompactText(const Por::View::Unit& unit);

// Names are bytes, one per character U+0000..U+00FF, as stored names are narrowed (NarrowName):
// a name read back gives the str it was stored from, and a look-up finds what was stored under
// the same str.
// The name's bytes, each as the character of its value.
boost::python::object NameToPython(const Por::NameRef& name);
// A str name (or bytes, read as UTF-8) narrowed as stored names are; a character above U+00FF
// fails with 0x01FA0004.
Por::NameRef NameFromPython(Common::LineTag tag, const boost::python::object& name);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_UNITS_UNIT_TO_PYTHON_H_
