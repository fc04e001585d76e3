// The construction shared by the value classes of the scope "qarn" (ItemKey, ItemType, Item): exactly
// one of flat= (a flat record list), unit= (anything that converts to a unit) and value= (given by
// keyword, or else the tuple of all positional arguments, an empty one included).
#ifndef VELRUN_PYBIND_QARN_VALUE_CLASS_H_
#define VELRUN_PYBIND_QARN_VALUE_CLASS_H_

#include <Python.h>

#include <memory>

#include <boost/python/object.hpp>

#include "common/line_tag.h"
#include "por/construction.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/runtime.h"

namespace PyBind {

// The constructor's parameters, declared once per class; `callable` names the class in parse errors.
struct ValueClassArguments {
  explicit ValueClassArguments(const char* callable);
  ArgParse::Signature signature;
  size_t flat, unit, value;
};

// What a call gave: the unit built from flat= or unit=, or else the value; which argument it was.
struct ValueClassInput {
  std::unique_ptr<Por::Construction::Unit> unit;
  boost::python::object value;
  size_t argument = 0;
  boost::python::object given;
};

// Parses a constructor call and builds the unit of flat= or unit=; an argument that cannot be read
// is the call's argument error.
ValueClassInput ParseValueClassCall(const ValueClassArguments& arguments, RuntimeHolder& runtime,
                                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// A constructor's object: from_unit(unit, runtime) for flat= and unit=, else from_value(value); any
// error is 0x01FA000A at the signature's site `tag` over the error, naming the argument it read.
template <class Arguments, class FromUnit, class FromValue>
auto ConstructValue(Common::LineTag tag, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    FromUnit from_unit, FromValue from_value) {
  try {
    RuntimeHolder runtime(tag);
    const Arguments& arguments = ArgParse::Declared<Arguments>();
    ValueClassInput input = ParseValueClassCall(arguments, runtime, args, nargs, kwnames);
    try {
      return input.unit != nullptr ? from_unit(*input.unit, runtime) : from_value(input.value);
    } catch (const Common::Error& error) {
      throw arguments.signature.ArgumentError(tag, input.argument, input.given.ptr(), error);
    }
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(tag, error);
  }
}

}  // namespace PyBind

#endif  // VELRUN_PYBIND_QARN_VALUE_CLASS_H_
