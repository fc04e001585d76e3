#include "pybind/dml/dml_service.h"

#include <boost/python/list.hpp>
#include <memory>
#include <vector>

#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "por/util/copy_unit.h"
#include "pybind/dml/limit_warning.h"
#include "pybind/dml/view_spec.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/error_translation.h"
#include "pybind/runtime/execution_system.h"
#include "pybind/runtime/interruption.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"
#include "pybind/runtime/waits.h"
#include "pybind/units/flat_text.h"
#include "pybind/units/unit_class.h"
#include "pycommon/dml/dml_actions.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"
#include "pycommon/python_errors.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/dml/dml_service.cpp");

namespace bp = boost::python;

const Common::ErrorFieldsKind kCountErrorFields{{"pattern", Common::ErrorFieldType::kWide},
                                                {"options", Common::ErrorFieldType::kWide}};

// Keeps every object that passes as a root registered with the unit memory monitor: an object handed
// over is kept as it is, a store's version shared with the store (versions are never changed); one
// only lent is copied. Called on worker threads or the script's, one object at a time.
class SelectionConsumer final : public Dml::ReportReader {
 public:
  SelectionConsumer(const UnitMonitorRecord& record, Por::Construction::UnitFactory& factory)
      : record_(record), factory_(factory) {}

  void OnReport(const Por::View::Unit& object) override {
    results.emplace_back(Por::Util::CopyUnit(object, factory_), record_);
  }

  void OnReportTaken(std::shared_ptr<const Por::View::Unit> object) override {
    const UnitHandle::Sharing sharing =
        object.use_count() == 1 ? UnitHandle::Sharing::kOwned : UnitHandle::Sharing::kShared;
    results.emplace_back(std::move(object), record_, sharing);
  }

  std::vector<UnitHandle> results;

 private:
  const UnitMonitorRecord& record_;
  Por::Construction::UnitFactory& factory_;
};

// Runs `step` of a select after its request: Ctrl-C meanwhile (a signal handler that raises
// KeyboardInterrupt) drops the result and is answered as an interrupted call whose request had
// completed (0x01FA0014 alone); what another handler raises passes.
template <class Step>
void AnswerSignal(Common::LineTag tag, Step step) {
  try {
    step();
  } catch (const bp::error_already_set&) {
    if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) throw;
    PyErr_Clear();
    throw InterruptedCallError(tag, Common::Error());
  }
}

std::vector<UnitHandle> Select(const DmlService& service, const DmlQuery& query, Common::LineTag tag) {
  RuntimeHolder runtime(tag);
  Por::Construction::UnitFactory& factory = *runtime.GetUnitFactory();
  Dml::ViewSpec view = query.MakeViewSpec(tag, true, factory);
  const UnitMonitorRecord record(kAllocSelectResult);
  SelectionConsumer consumer(record, factory);
  SelectAction action(view, query.GetSyncSite(), *service.GetPostOffice(), consumer);
  service.RunAndWait(tag, action, service.GetSelectPlacement());
  if (const uint32_t limit = DefaultLimitThatCut(view, *service.GetPostOffice(), action.ReportedCount())) {
    AnswerSignal(tag, [limit] { WarnLimitCut(limit); });
  }
  return std::move(consumer.results);
}


// The count error of select0/select1 under the signature error of a script call.
[[noreturn]] void ThrowCountError(Common::LineTag tag, const DmlQuery& query, uint32_t code, Common::Msg::Id text,
                                  size_t count) {
  RuntimeHolder runtime(tag);
  const TextFormatOptions options;
  const Common::WString pattern =
      RenderFlatText(query.GetPattern().Resolve(), options, runtime.GetFlatFactory(), *runtime.GetUnitFactory());
  const Common::WString view_options =
      RenderFlatTextOrNull(query.GetOptions().IsEmpty() ? nullptr : &query.GetOptions().Resolve(), options,
                           runtime.GetFlatFactory(), *runtime.GetUnitFactory());
  Common::Error count_error = Common::Error::CreateWithFields(
      tag, code, FormatMessage(text, {Common::DecimalWText(static_cast<uint64_t>(count))}), kCountErrorFields,
      {pattern, view_options});
  Common::Error error = MakePythonStackError(tag, kPyErrCall, kErrorSignature,
                                             Common::CatalogueText(Common::Msg::PyDmlCountMismatch),
                                             GetPythonCallStack(tag));
  error.SetCause(count_error);
  throw error;
}

bp::object SelectList(const DmlService& self, const DmlQuery& query) {
  std::vector<UnitHandle> results = Select(self, query, VELRUN_TAG(1));
  bp::list list;
  for (const UnitHandle& handle : results) list.append(Unit(handle));
  AnswerSignal(VELRUN_TAG(6), CheckSignals);  // the one check once the list is built
  return std::move(list);
}

bp::object Select0(const DmlService& self, const DmlQuery& query) {
  std::vector<UnitHandle> results = Select(self, query, VELRUN_TAG(2));
  if (results.empty()) return bp::object();
  if (results.size() > 1)
    ThrowCountError(VELRUN_TAG(3), query, kErrorDmlCountZeroOrOne, Common::Msg::PyDmlCountZeroOrOne, results.size());
  return bp::object(Unit(results.front()));
}

bp::object Select1(const DmlService& self, const DmlQuery& query) {
  std::vector<UnitHandle> results = Select(self, query, VELRUN_TAG(4));
  if (results.size() != 1)
    ThrowCountError(VELRUN_TAG(5), query, kErrorDmlCountOne, Common::Msg::PyDmlCountOne, results.size());
  return bp::object(Unit(results.front()));
}

}  // namespace

void DmlService::RunAndWait(Common::LineTag tag, Async::Action& action, ExecutionSystem::Placement placement) const {
  Common::Error result;
  {
    RuntimeHolder runtime(tag);
    result = runtime.GetExecutionSystem().ExecuteAndWait(action, connection_, placement);
  }
  if (result.GetCode() != 0) throw result;
}

bp::object MakeDmlServiceObject(const Common::Guid& connection, const bp::object& user_data,
                                std::shared_ptr<Dml::PostOffice> post_office,
                                std::shared_ptr<Dml::ObjectRegistry> object_registry,
                                uint32_t delete_pages_per_registration, ExecutionSystem::Placement select_placement) {
  return bp::object(std::make_shared<DmlService>(connection, user_data, std::move(post_office),
                                                 std::move(object_registry), delete_pages_per_registration,
                                                 select_placement));
}

void DefQueryMethods(const bp::object& cls) {
  DefMethod<Method<&Select1>>(cls, "select1", {"query, /", "The one object of the query (a Unit); raises otherwise."});
  DefMethod<Method<&Select0>>(cls, "select0",
                              {"query, /", "The object of the query (a Unit), or None; raises for more than one."});
  DefMethod<Method<&SelectList>>(cls, "select", {"query, /", "The objects of the query: a list of Unit."});
}

}  // namespace PyBind
