#include "pybind/qarn/value_class.h"

#include <string>

#include "pybind/units/flat_records.h"
#include "pybind/units/python_to_unit.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/qarn/value_class.cpp");

// What "value" takes for each class.
const char* ValueTakes(const std::string& callable) {
  if (callable == "ItemKey") return "key text, or a (local_id, type_id[, tags]) tuple, or an ItemKey";
  if (callable == "ItemType") return "a dict of the type's fields ('type_id', 'parents', 'extensions')";
  return "a dict of the item's fields ('key', 'name', 'display_name', 'attributes', 'parents')";
}

}  // namespace

ValueClassArguments::ValueClassArguments(const char* callable) : signature(callable) {
  const size_t group = signature.AddGroup(ArgParse::kRequired);
  flat = signature.AddKeywordArgumentTo(group, "flat");
  signature.SetTakes(flat, "flat records: (predicate, type, value) tuples of the object's unit");
  unit = signature.AddKeywordArgumentTo(group, "unit");
  signature.SetTakes(unit, "the object's unit form (a Unit or a value that makes one)");
  value = signature.AddRestArgumentTo(group, "value");
  signature.SetTakes(value, ValueTakes(callable));
}

ValueClassInput ParseValueClassCall(const ValueClassArguments& arguments, RuntimeHolder& runtime,
                                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  ArgParse::Values values;
  arguments.signature.Parse(args, nargs, kwnames, values);
  ValueClassInput input;
  if (values.IsGiven(arguments.flat)) {
    input.argument = arguments.flat;
    input.unit = values.Convert(VELRUN_TAG(2), arguments.flat, [&](const boost::python::object& v) {
      return UnitFromFlatCollection(v, *runtime.GetUnitFactory(), runtime.GetFlatFactory());
    });
  } else if (values.IsGiven(arguments.unit)) {
    input.argument = arguments.unit;
    input.unit = values.Convert(VELRUN_TAG(3), arguments.unit,
                                [](const boost::python::object& v) { return ObjectToUnit(VELRUN_TAG(1), v); });
  } else {
    input.argument = arguments.value;
    input.value = values.Object(arguments.value);
  }
  input.given = values.Object(input.argument);
  return input;
}

}  // namespace PyBind
