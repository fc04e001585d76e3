#include "pybind/qarn/value_class.h"

#include "pybind/units/flat_records.h"
#include "pybind/units/python_to_unit.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/qarn/value_class.cpp");

}  // namespace

ValueClassArguments::ValueClassArguments(const char* callable) : signature(callable) {
  const size_t group = signature.AddGroup(ArgParse::kRequired);
  flat = signature.AddKeywordArgumentTo(group, "flat");
  unit = signature.AddKeywordArgumentTo(group, "unit");
  value = signature.AddRestArgumentTo(group, "value");
}

ValueClassInput ParseValueClassCall(const ValueClassArguments& arguments, RuntimeHolder& runtime,
                                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  ArgParse::Values values;
  arguments.signature.Parse(args, nargs, kwnames, values);
  ValueClassInput input;
  if (values.IsGiven(arguments.flat))
    input.unit =
        UnitFromFlatCollection(values.Object(arguments.flat), *runtime.GetUnitFactory(), runtime.GetFlatFactory());
  else if (values.IsGiven(arguments.unit))
    input.unit = ObjectToUnit(VELRUN_TAG(1), values.Object(arguments.unit));
  else
    input.value = values.Object(arguments.value);
  return input;
}

}  // namespace PyBind
