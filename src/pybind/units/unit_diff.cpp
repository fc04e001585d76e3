#include "pybind/units/unit_diff.h"

#include <Python.h>

#include <boost/python/class.hpp>

#include "por/util/diff.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"
#include "pybind/units/python_to_unit.h"
#include "pybind/units/unit_class.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/units/unit_diff.cpp");

namespace bp = boost::python;

constexpr Common::LineTag kInitTag = VELRUN_TAG(1);

struct DiffArguments {
  DiffArguments() : signature("UnitDiff") {
    patches = signature.AddPositionalArgument(0, ArgParse::kOptional, "patches");
    signature.SetTakes(patches, "an iterable of (path, value) pairs, a path a str and a value one a Unit is made of");
  }
  ArgParse::Signature signature;
  size_t patches;
};

void AddPatch(UnitDiff& diff, const bp::object& path, const bp::object& value) {
  Common::WString text = ToWString(VELRUN_TAG(2), path);
  diff.Add(std::move(text), ObjectToUnit(VELRUN_TAG(3), value));
}

// UnitDiff.add_patch: AddPatch naming the argument it cannot take.
void AddPatchMethod(UnitDiff& diff, const bp::object& path, const bp::object& value) {
  Common::WString text = ArgParse::ConvertArgument(VELRUN_TAG(9), "UnitDiff.add_patch", "path", "a dot path (a str)",
                                                   path, [](const bp::object& v) { return ToWString(VELRUN_TAG(10), v); });
  diff.Add(std::move(text), ArgParse::ConvertArgument(VELRUN_TAG(11), "UnitDiff.add_patch", "value",
                                                      "a Unit or a value that makes one", value,
                                                      [](const bp::object& v) { return ObjectToUnit(VELRUN_TAG(12), v); }));
}

std::shared_ptr<UnitDiff> MakeDiff(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  RuntimeHolder runtime(kInitTag);
  const DiffArguments& a = ArgParse::Declared<DiffArguments>();
  auto diff = std::make_shared<UnitDiff>();
  try {
    ArgParse::Values values;
    a.signature.Parse(args, nargs, kwnames, values);
    if (values.IsGiven(a.patches)) {
      values.Convert(VELRUN_TAG(8), a.patches, [&](const bp::object& patches) {
        bp::object list = ConvertPythonErrors(
            VELRUN_TAG(4), [&] { return bp::object(bp::handle<>(PySequence_List(patches.ptr()))); });
        // The list is ours: no script code can change it while the items are converted.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i) {
          bp::object item(bp::handle<>(bp::borrowed(PyList_GET_ITEM(list.ptr(), i))));
          bp::object pair = ConvertPythonErrors(VELRUN_TAG(5), [&] {
            return bp::object(bp::handle<>(PySequence_Tuple(item.ptr())));
          });
          CheckLengthEqual(VELRUN_TAG(6), pair, 2);
          AddPatch(*diff, pair[0], pair[1]);
        }
        return true;
      });
    }
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kInitTag, error);
  }
  return diff;
}

bp::object ToUnit(const UnitDiff& self) {
  RuntimeHolder runtime(VELRUN_TAG(7));
  Por::Util::PackedDiffBuilder builder(*runtime.GetUnitFactory());
  for (const UnitDiff::Patch& patch : self.Patches()) builder.DeclareState(patch.path, *patch.value);
  return bp::object(Unit(UnitHandle(builder.Release(), UnitMonitorRecord(kAllocDiffToUnit))));
}

}  // namespace

void RegisterUnitDiffClass() {
  bp::object diff = bp::class_<UnitDiff, std::shared_ptr<UnitDiff>>(
      "UnitDiff", "Patches (a dot path and a value) that make one packed diff for Unit.merge.", bp::no_init);
  DefConstructor<&MakeDiff>(diff, {ArgParse::Declared<DiffArguments>().signature.Parameters(),
                                   "A diff of (path, value) pairs, or an empty one."});
  DefMethod<Method<&ToUnit>>(diff, "to_unit", {"", "The packed diff as a new unit."});
  DefMethod<Method<&AddPatchMethod>>(diff, "add_patch", {"path, value, /", "Add one patch: value at the dot path."});
}

}  // namespace PyBind
