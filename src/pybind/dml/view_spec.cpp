#include "pybind/dml/view_spec.h"

#include <boost/python/class.hpp>
#include <boost/python/scope.hpp>
#include <memory>

#include "common/message_catalogue.h"
#include "por/util/copy_unit.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"
#include "pybind/units/flat_factory.h"
#include "pybind/units/python_to_unit.h"
#include "pybind/units/unit_class.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/dml/view_spec.cpp");

namespace bp = boost::python;

constexpr Common::LineTag kInitTag = VELRUN_TAG(1);

struct ViewSpecArguments {
  ViewSpecArguments() : signature("ViewSpec") {
    pattern = signature.AddArgument(0, "pattern", ArgParse::kRequired);
    signature.SetTakes(pattern, "a Unit or a value that makes one (a dict of property values)");
    options = signature.AddArgument(1, "options", ArgParse::kOptional);
    signature.SetTakes(options, "view options (a dict or a Unit), or None");
    syncsite = signature.AddKeywordArgument("syncsite", ArgParse::kOptional);
    signature.SetTakes(syncsite, "a bool, or None");
  }
  ArgParse::Signature signature;
  size_t pattern, options, syncsite;
};

// The options the services read as a DWord. A plain int given for one in a dict of options (which
// would make a 64-bit unit the services refuse) is given as a DWord; one out of its range is refused.
constexpr const char* kDwordOptions[] = {"LimitOptions", "OffsetOptions"};

// `options` with the plain ints of kDwordOptions as DWords (a copy of the dict when one changes).
bp::object WithDwordOptions(const bp::object& options) {
  if (!IsDict(options.ptr())) return options;
  bp::object out = options;
  for (const char* name : kDwordOptions) {
    PyObject* value = PyDict_GetItemString(options.ptr(), name);  // borrowed
    if (value == nullptr || !PyLong_CheckExact(value)) continue;
    uint32_t dword = 0;
    try {
      dword = ExtractOrThrow<uint32_t>(VELRUN_TAG(7), bp::object(bp::handle<>(bp::borrowed(value))));
    } catch (const Common::Error& error) {
      throw ArgParse::MakeArgumentError(VELRUN_TAG(8), "ViewSpec", std::string("options[\"") + name + "\"]",
                                        "an int from 0 to 4294967295", value, error, ArgumentFault::kValue);
    }
    if (out.ptr() == options.ptr()) out = bp::object(bp::handle<>(PyDict_Copy(options.ptr())));
    RuntimeHolder runtime(VELRUN_TAG(9));
    out[name] = bp::make_tuple(runtime.GetFlatFactory().InfoById(kFlatDWord), dword);
  }
  return out;
}

std::shared_ptr<DmlQuery> FromValues(const ArgParse::Values& values) {
  const ViewSpecArguments& a = ArgParse::Declared<ViewSpecArguments>();
  UnitHandle pattern = values.Convert(VELRUN_TAG(2), a.pattern, [](const bp::object& v) {
    return ObjectToUnitHandle(VELRUN_TAG(10), v, UnitMonitorRecord(kAllocViewPattern));
  });
  UnitHandle options;
  if (values.IsNotNone(a.options)) {
    options = values.Convert(VELRUN_TAG(3), a.options, [](const bp::object& v) {
      return ObjectToUnitHandle(VELRUN_TAG(11), WithDwordOptions(v), UnitMonitorRecord(kAllocViewOptions));
    });
  }
  int32_t syncsite = kSyncSiteNone;
  if (values.IsNotNone(a.syncsite)) {
    syncsite = values.Convert(VELRUN_TAG(4), a.syncsite,
                              [](const bp::object& v) { return ExtractOrThrow<bool>(VELRUN_TAG(12), v); })
                   ? kSyncSiteSource
                   : kSyncSiteNoSource;
  }
  return std::make_shared<DmlQuery>(pattern, options, syncsite);
}

std::shared_ptr<DmlQuery> MakeQuery(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  try {
    try {
      ArgParse::Values values;
      ArgParse::Declared<ViewSpecArguments>().signature.Parse(args, nargs, kwnames, values);
      return FromValues(values);
    } catch (const Common::Error& error) {
      throw ArgParse::MakeScriptCallError(kInitTag, error);
    }
  } catch (const Common::Error& error) {
    // The call's error stays below; its first line names the argument.
    Common::Error invalid = Common::Error::CreateWithText(
        VELRUN_TAG(5), kErrorInvalidViewSpec, FormatMessage(Common::Msg::PyInvalidViewSpecOf, {error.GetText()}));
    invalid.SetCause(error);
    throw invalid;
  }
}

bp::object Pattern(const DmlQuery& self) { return bp::object(Unit(self.GetPattern())); }

bp::object Options(const DmlQuery& self) {
  if (self.GetOptions().IsEmpty()) return bp::object();
  return bp::object(Unit(self.GetOptions()));
}

bp::object SyncSiteOf(const DmlQuery& self) {
  if (self.GetSyncSite() == kSyncSiteNone) return bp::object();
  return FromBool(self.GetSyncSite() == kSyncSiteSource);
}

// velrun.dml.ViewSpec(pattern, options[, syncsite=...]) with the units' reprs.
bp::object Repr(const DmlQuery& self) {
  auto repr = [](const bp::object& value) { return bp::object(bp::handle<>(PyObject_Repr(value.ptr()))); };
  bp::object text = FromAsciiString("velrun.dml.ViewSpec(") + repr(Pattern(self)) + FromAsciiString(", ") +
                    repr(Options(self));
  if (self.GetSyncSite() != kSyncSiteNone) text += FromAsciiString(", syncsite=") + repr(SyncSiteOf(self));
  return text + FromAsciiString(")");
}

}  // namespace

Dml::ViewSpec DmlQuery::MakeViewSpec(Common::LineTag tag, bool allow_sync_site,
                                     Por::Construction::UnitFactory& factory) const {
  if (!allow_sync_site && syncsite_ != kSyncSiteNone) throw MakeSyncSiteRefusedError(tag);
  Dml::ViewSpec view;
  view.pattern = Por::Util::CopyUnitShared(pattern_.Resolve(), factory);
  if (!options_.IsEmpty()) view.options = Por::Util::CopyUnitShared(options_.Resolve(), factory);
  return view;
}

void RegisterViewSpecClass() {
  RuntimeHolder runtime(VELRUN_TAG(6));
  bp::scope in_dml(runtime.GetNamespaceSelector().GetDmlScope());
  bp::object cls = bp::class_<DmlQuery, std::shared_ptr<DmlQuery>>(
      "ViewSpec", "A Dml query: a pattern, optional view options and a sync-site expectation.", bp::no_init);
  DefConstructor<&MakeQuery>(cls, {ArgParse::Declared<ViewSpecArguments>().signature.Parameters(),
                                   "A query of the objects matching the pattern (syncsite: None, True or False)."});
  DefMethod<Method<&Repr>>(cls, "__repr__", {"", "velrun.dml.ViewSpec(pattern, options[, syncsite=...])."});
  DefProperty<Method<&Pattern>>(cls, "pattern", "The pattern (a Unit).");
  DefProperty<Method<&Options>>(cls, "options", "The view options (a Unit), or None.");
  DefProperty<Method<&SyncSiteOf>>(cls, "syncsite",
                                 "None, True (objects with a root trait Source) or False (objects without).");
}

}  // namespace PyBind
