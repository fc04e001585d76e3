// Flat records in Python: the (predicate, type, value) tuples scripts give as "flat" and receive
// through Unit.to_flat, and the value encodings between Python objects and flat value bytes.
//
// Predicate texts are read and written byte for byte (a character is the byte of its value), as
// names are. Doubles are stored in the flat form that reads back to the same double. Needs the
// interpreter lock; both directions run under the flat factory's lock.
#ifndef VELRUN_PYBIND_UNITS_FLAT_RECORDS_H_
#define VELRUN_PYBIND_UNITS_FLAT_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/python/object.hpp>

#include "por/construction.h"
#include "por/unit_factory.h"
#include "pybind/units/flat_factory.h"
#include "pybind/units/predicates.h"
#include "pybind/units/unit_monitor.h"

namespace PyBind {

// The unit of a record list (a list of at least one 3-tuple). Every failure, nested lists
// included, is 0x01FA001A with the failure as its cause; records that make no unit give 0x01FA0001.
std::unique_ptr<Por::Construction::Unit> UnitFromFlatCollection(const boost::python::object& records,
                                                                 Por::Construction::UnitFactory& factory,
                                                                 FlatFactory& flat);

// The flat bytes of a Python value for a type id (the nested records of ARRAY and COMPLEX_TRAIT
// values are built through `context`). 0x01FA0019 for an id outside the table.
std::string MakeFlatValue(int32_t type, const boost::python::object& value, FlatConstructionContext& context,
                          Por::Construction::UnitFactory& factory, FlatFactory& flat);

// The Python value of flat bytes; units made for ARRAY and COMPLEX_TRAIT values are registered
// under `record`. 0x01FA0019 for an id outside the table.
boost::python::object DecodeFlatValue(int32_t type, const void* data, size_t size, const UnitMonitorRecord& record,
                                      Por::Construction::UnitFactory& factory);

// Hands the records of `unit` to the processor until it answers true.
void FlattenUnitToProcessor(const UnitMonitorRecord& record, const Por::View::Unit& unit, FlatProcessor& processor,
                            Por::Construction::UnitFactory& factory, FlatFactory& flat);

// A predicate text of Python as the bytes it names: each character U+0000..U+00FF is one byte.
std::string PredicateBytes(Common::LineTag tag, const boost::python::object& text);
// The reverse.
boost::python::object PredicateToPython(const std::string& text);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_UNITS_FLAT_RECORDS_H_
