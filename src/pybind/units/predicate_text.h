// Predicate texts from Python objects: a str as it stands, or an iterable of property names made
// into the predicate of that property path (".a.b", names escaped).
#ifndef VELRUN_PYBIND_UNITS_PREDICATE_TEXT_H_
#define VELRUN_PYBIND_UNITS_PREDICATE_TEXT_H_

#include <string>

#include <boost/python/object.hpp>

#include "common/line_tag.h"
#include "common/types.h"

namespace PyBind {

class PyObjectProcessor {
 public:
  virtual ~PyObjectProcessor() = default;
  // True stops the iteration.
  virtual bool Process(const boost::python::object& item) = 0;
};

// Iterates `iterable` until its end or until the processor answers true. Python errors (no
// iterable, a failing iteration, a processor's error_already_set) become errors of `tag`, "pyerr" 2;
// a Common::Error of the processor passes unchanged.
void ForEachPythonItem(Common::LineTag tag, const boost::python::object& iterable, PyObjectProcessor& processor);

// The predicate text, its names narrowed as stored names are (a str as given, an iterable of names
// joined). An iterable without items fails with 0x01FA0004; an empty name with
// 0x01FA001F.
std::string PredicateTextFromObject(const boost::python::object& value);

// The UTF-16 text of a predicate name: a str as it is, anything else decoded from UTF-8 by Python.
Common::WString PredicateNameFromObject(Common::LineTag tag, const boost::python::object& name);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_UNITS_PREDICATE_TEXT_H_
