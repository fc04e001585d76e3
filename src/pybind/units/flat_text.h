// The flat text of a unit (por/flat/flat_text.h) as __str__ and to_string_ex of Unit give it and
// reports print units, with the runtime's flat factory as the source of tuples and type names and a
// Python filter. Needs the interpreter lock when a filter is set.
#ifndef VELRUN_PYBIND_UNITS_FLAT_TEXT_H_
#define VELRUN_PYBIND_UNITS_FLAT_TEXT_H_

#include <boost/python/object.hpp>

#include "common/types.h"
#include "por/construction.h"
#include "por/unit_factory.h"
#include "pybind/units/flat_factory.h"

namespace PyBind {

struct TextFormatOptions {
  // Written at the start of every line.
  Common::WString align;
  // Written once per nesting level.
  Common::WString indent = Common::WString(4, u' ');
  // None writes every tuple; else called with (predicate text, level): false leaves the tuple and
  // everything nested in its value out.
  boost::python::object filter;
};

// A failure (a value that does not read back, a failing filter) ends the rendering and propagates;
// a filter's Python exception leaves as boost::python::error_already_set.
Common::WString RenderFlatText(const Por::View::Unit& unit, const TextFormatOptions& options, FlatFactory& flat,
                               Por::Construction::UnitFactory& factory);
// "<NULL>" for null.
Common::WString RenderFlatTextOrNull(const Por::View::Unit* unit, const TextFormatOptions& options, FlatFactory& flat,
                                     Por::Construction::UnitFactory& factory);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_UNITS_FLAT_TEXT_H_
