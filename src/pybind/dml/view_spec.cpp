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
#include "pybind/units/python_to_unit.h"
#include "pybind/units/unit_class.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/dml/view_spec.cpp");

namespace bp = boost::python;

constexpr Common::LineTag kInitTag = VELRUN_TAG(1);

struct ViewSpecArguments {
  ViewSpecArguments() : signature("ViewSpec") {
    pattern = signature.AddArgument(0, "pattern", ArgParse::kRequired);
    options = signature.AddArgument(1, "options", ArgParse::kOptional);
    syncsite = signature.AddKeywordArgument("syncsite", ArgParse::kOptional);
  }
  ArgParse::Signature signature;
  size_t pattern, options, syncsite;
};

std::shared_ptr<DmlQuery> FromValues(const ArgParse::Values& values) {
  const ViewSpecArguments& a = ArgParse::Declared<ViewSpecArguments>();
  UnitHandle pattern =
      ObjectToUnitHandle(VELRUN_TAG(2), values.Object(a.pattern), UnitMonitorRecord(kAllocViewPattern));
  UnitHandle options;
  if (values.IsNotNone(a.options))
    options = ObjectToUnitHandle(VELRUN_TAG(3), values.Object(a.options), UnitMonitorRecord(kAllocViewOptions));
  int32_t syncsite = kSyncSiteNone;
  if (values.IsNotNone(a.syncsite))
    syncsite = ExtractOrThrow<bool>(VELRUN_TAG(4), values.Object(a.syncsite)) ? kSyncSiteSource : kSyncSiteNoSource;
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
    Common::Error invalid =
        Common::Error::CreateWithText(VELRUN_TAG(5), kErrorInvalidViewSpec,
                                      Common::CatalogueText(Common::Msg::PyInvalidViewSpec));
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
  DefProperty<Method<&Pattern>>(cls, "pattern", "The pattern (a Unit).");
  DefProperty<Method<&Options>>(cls, "options", "The view options (a Unit), or None.");
  DefProperty<Method<&SyncSiteOf>>(cls, "syncsite",
                                 "None, True (objects with a root trait Source) or False (objects without).");
}

}  // namespace PyBind
