// create, update and delete of DmlService: the arguments become units and view specs, then one
// action runs while the script waits. Argument errors are signature errors (0x01FA000A over the
// cause); errors of the action pass unchanged.
#include <Python.h>

#include <map>
#include <memory>
#include <string>

#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "por/limits.h"
#include "por/util/diff.h"
#include "por/util/unit_depth.h"
#include "pybind/dml/dml_service.h"
#include "pybind/dml/view_spec.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"
#include "pybind/units/python_to_unit.h"
#include "pybind/units/unit_to_python.h"
#include "pycommon/dml/dml_actions.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/dml/dml_edits.cpp");

namespace bp = boost::python;

constexpr Common::LineTag kCreateTag = VELRUN_TAG(1);
constexpr Common::LineTag kUpdateTag = VELRUN_TAG(2);
constexpr Common::LineTag kDeleteTag = VELRUN_TAG(3);

// Writes of one object start on the script's thread: their start is short, and most complete
// inside it, with no thread woken. Writes by pattern start on a worker, so that Ctrl-C reaches them.
constexpr ExecutionSystem::Placement kOneObject = ExecutionSystem::Placement::kCallingThread;

DmlService& Self(PyObject* self) { return bp::extract<DmlService&>(self)(); }

Dml::UnitPtr ToUnit(Common::LineTag tag, const bp::object& value) { return Dml::UnitPtr(ObjectToUnit(tag, value)); }

[[noreturn]] void ThrowTooDeep(Common::LineTag tag) {
  throw Common::Error::CreateWithText(tag, kErrorInvalidArgument,
                                      FormatMessage(Common::Msg::PyValueTooDeep,
                                                    {Common::DecimalWText(uint64_t{Por::kMaxUnitNesting})}));
}

// The path step of a dict key: "." and the name with its dots doubled ("^" is an ordinary
// character of the paths the diff builder puts at).
Common::WString PathStep(const Por::NameRef& name) {
  Common::WString step(1, u'.');
  for (const char* c = name.GetText(); *c != '\0'; ++c) {
    const char16_t wide = static_cast<unsigned char>(*c);
    step += wide;
    if (wide == u'.') step += wide;
  }
  return step;
}

// Declares every leaf of the dict at the path of its keys; nested dicts add steps. Deeper than
// the unit nesting limit (a dict that holds itself included) fails with 0x01FA0004.
void DeclareDict(Por::Util::PackedDiffBuilder& builder, PyObject* dict, const Common::WString& parent,
                 uint32_t depth) {
  if (depth > Por::kMaxUnitNesting) ThrowTooDeep(VELRUN_TAG(4));
  std::map<std::string, bp::object> entries;  // in the order of the keys' texts
  PyObject* key;
  PyObject* value;
  Py_ssize_t position = 0;
  while (PyDict_Next(dict, &position, &key, &value)) {
    const Por::NameRef name = NameFromPython(VELRUN_TAG(5), bp::object(bp::handle<>(bp::borrowed(key))));
    entries[name.GetText()] = bp::object(bp::handle<>(bp::borrowed(value)));
  }
  for (const auto& [name, item] : entries) {
    const Common::WString path = parent + PathStep(Por::NameRef(name));
    if (IsDict(item.ptr())) {
      DeclareDict(builder, item.ptr(), path, depth + 1);
      continue;
    }
    std::unique_ptr<Por::Construction::Unit> unit = ObjectToUnit(VELRUN_TAG(6), item);
    if (depth + Por::Util::UnitDepth(*unit, Por::kMaxUnitNesting) > Por::kMaxUnitNesting) ThrowTooDeep(VELRUN_TAG(7));
    builder.DeclareState(path, *unit);
  }
}

Dml::UnitPtr PackedDiffFromDict(const bp::object& diff, Por::Construction::UnitFactory& factory) {
  if (!IsDict(diff.ptr())) throw MakeUnexpectedTypeError(VELRUN_TAG(8), diff);
  Por::Util::PackedDiffBuilder builder(factory);
  DeclareDict(builder, diff.ptr(), Common::WString(), 1);
  return Dml::UnitPtr(builder.Release());
}

// ---- create ----

constexpr const char* kObjectTakes = "a Unit or a value that makes one (a dict of property values)";

struct CreateArguments {
  CreateArguments() : signature("DmlService.create") {
    object = signature.AddArgument(0, "object", ArgParse::kRequired);
    signature.SetTakes(object, kObjectTakes);
    mode = signature.AddKeywordArgument("mode", ArgParse::kOptional);
    signature.SetTakes(mode, "CREATE_NEW, CREATE_IF_NOT_EXIST or CREATE_OR_REPLACE, or None");
  }
  ArgParse::Signature signature;
  size_t object, mode;
};

PyObject* Create(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const DmlService& service = Self(self);
  Dml::UnitPtr object;
  uint8_t mode = kCreateNew;
  try {
    const CreateArguments& a = ArgParse::Declared<CreateArguments>();
    ArgParse::Values values;
    a.signature.Parse(args, nargs, kwnames, values);
    object = values.Convert(VELRUN_TAG(9), a.object, [](const bp::object& v) { return ToUnit(VELRUN_TAG(27), v); });
    if (values.IsNotNone(a.mode)) {
      mode = values.Convert(VELRUN_TAG(10), a.mode, [](const bp::object& v) {
        const uint8_t mode = ExtractOrThrow<uint8_t>(VELRUN_TAG(28), v);
        if (mode > kCreateOrReplace) {
          throw Common::Error::CreateWithText(VELRUN_TAG(11), kErrorInvalidArgument,
                                              Common::CatalogueText(Common::Msg::PyInvalidArgument));
        }
        return mode;
      });
    }
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kCreateTag, error);
  }
  RuntimeHolder runtime(VELRUN_TAG(12));
  CreateObjectAction action(std::move(object), mode, *service.GetPostOffice(), *service.GetObjectRegistry(),
                            *runtime.GetUnitFactory());
  service.RunAndWait(VELRUN_TAG(13), action, kOneObject);
  Py_RETURN_NONE;
}

// ---- update ----

struct UpdateArguments {
  UpdateArguments() : signature("DmlService.update") {
    const size_t target = signature.AddGroup(ArgParse::kRequired);
    pattern = signature.AddKeywordArgumentTo(target, "pattern");
    key = signature.AddKeywordArgumentTo(target, "key");
    const size_t change = signature.AddGroup(ArgParse::kRequired);
    raw_diff = signature.AddKeywordArgumentTo(change, "raw_diff");
    diff = signature.AddKeywordArgumentTo(change, "diff");
    signature.SetTakes(pattern, kObjectTakes);
    signature.SetTakes(key, kObjectTakes);
    signature.SetTakes(raw_diff, "a packed diff (a Unit, e.g. UnitDiff.to_unit())");
    signature.SetTakes(diff, "a dict of the new values by property path (nested dicts for paths)");
  }
  ArgParse::Signature signature;
  size_t pattern, key, raw_diff, diff;
};

PyObject* Update(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const DmlService& service = Self(self);
  RuntimeHolder runtime(VELRUN_TAG(14));
  Por::Construction::UnitFactory& factory = *runtime.GetUnitFactory();
  bool by_pattern = false;
  Dml::UnitPtr target, diff;
  try {
    const UpdateArguments& a = ArgParse::Declared<UpdateArguments>();
    ArgParse::Values values;
    a.signature.Parse(args, nargs, kwnames, values);
    by_pattern = values.IsGiven(a.pattern);
    target = values.Convert(VELRUN_TAG(15), by_pattern ? a.pattern : a.key,
                            [](const bp::object& v) { return ToUnit(VELRUN_TAG(29), v); });
    diff = values.IsGiven(a.raw_diff)
               ? values.Convert(VELRUN_TAG(16), a.raw_diff, [](const bp::object& v) { return ToUnit(VELRUN_TAG(30), v); })
               : values.Convert(VELRUN_TAG(31), a.diff,
                                [&](const bp::object& v) { return PackedDiffFromDict(v, factory); });
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kUpdateTag, error);
  }
  if (by_pattern) {
    UpdateByPatternAction action(Dml::ViewSpec(std::move(target), nullptr), std::move(diff),
                                 *service.GetPostOffice(), *service.GetObjectRegistry(), factory);
    service.RunAndWait(VELRUN_TAG(17), action);
  } else {
    UpdateObjectAction action(std::move(target), std::move(diff), *service.GetObjectRegistry());
    service.RunAndWait(VELRUN_TAG(18), action, kOneObject);
  }
  Py_RETURN_NONE;
}

// ---- delete ----

struct DeleteArguments {
  DeleteArguments() : signature("DmlService.delete") {
    const size_t group = signature.AddGroup(ArgParse::kRequired);
    query = signature.AddKeywordArgumentTo(group, "query");
    pattern = signature.AddKeywordArgumentTo(group, "pattern");
    key = signature.AddKeywordArgumentTo(group, "key");
    signature.SetTakes(query, "a velrun.dml.ViewSpec without a sync-site expectation");
    signature.SetTakes(pattern, kObjectTakes);
    signature.SetTakes(key, kObjectTakes);
  }
  ArgParse::Signature signature;
  size_t query, pattern, key;
};

PyObject* Delete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const DmlService& service = Self(self);
  RuntimeHolder runtime(VELRUN_TAG(19));
  Por::Construction::UnitFactory& factory = *runtime.GetUnitFactory();
  Dml::ViewSpec view;
  Dml::UnitPtr key;
  try {
    const DeleteArguments& a = ArgParse::Declared<DeleteArguments>();
    ArgParse::Values values;
    a.signature.Parse(args, nargs, kwnames, values);
    if (values.IsGiven(a.query)) {
      view = values.Convert(VELRUN_TAG(20), a.query, [&](const bp::object& v) {
        const std::shared_ptr<DmlQuery> query = ExtractOrThrow<std::shared_ptr<DmlQuery>>(VELRUN_TAG(32), v);
        if (query == nullptr) throw MakeUnexpectedTypeError(VELRUN_TAG(21), v);
        return query->MakeViewSpec(VELRUN_TAG(22), false, factory);
      });
    } else if (values.IsGiven(a.pattern)) {
      view = Dml::ViewSpec(
          values.Convert(VELRUN_TAG(23), a.pattern, [](const bp::object& v) { return ToUnit(VELRUN_TAG(33), v); }),
          nullptr);
    } else {
      key = values.Convert(VELRUN_TAG(24), a.key, [](const bp::object& v) { return ToUnit(VELRUN_TAG(34), v); });
    }
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kDeleteTag, error);
  }
  if (key != nullptr) {
    DeleteObjectAction action(std::move(key), *service.GetObjectRegistry());
    service.RunAndWait(VELRUN_TAG(25), action, kOneObject);
  } else {
    DeleteByPatternAction action(std::move(view), *service.GetPostOffice(), *service.GetObjectRegistry(), factory,
                                 service.GetDeletePagesPerRegistration());
    service.RunAndWait(VELRUN_TAG(26), action);
  }
  Py_RETURN_NONE;
}

}  // namespace

void DefEditMethods(const bp::object& cls) {
  DefMethod<&Create>(cls, "create",
                     {ArgParse::Declared<CreateArguments>().signature.Parameters(),
                      "Store a new object (mode: CREATE_NEW, CREATE_IF_NOT_EXIST or CREATE_OR_REPLACE)."});
  DefMethod<&Update>(cls, "update",
                     {ArgParse::Declared<UpdateArguments>().signature.Parameters(),
                      "Change the object of a key, or every object of a pattern, by a diff (a unit or a dict)."});
  DefMethod<&Delete>(cls, "delete", {ArgParse::Declared<DeleteArguments>().signature.Parameters(),
                                     "Delete the object of a key, or every object of a pattern or query."});
}

}  // namespace PyBind
