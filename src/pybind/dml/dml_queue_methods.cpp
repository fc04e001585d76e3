// report and subscribe of DmlService: the call takes an action id, files the user data under it in
// the queue, launches the action and returns the id (a subscription's once it is registered with the
// core); the messages of the request and its completion reach the queue from the worker threads.
#include "pybind/dml/dml_queue_methods.h"

#include <Python.h>

#include <memory>
#include <type_traits>

#include "common/message_catalogue.h"
#include "dml/client/options/report_options.h"
#include "pybind/dml/dml_queue_actions.h"
#include "pybind/dml/dml_service.h"
#include "pybind/dml/view_spec.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/execution_system.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"
#include "pybind/services/message_queue.h"
#include "pybind/services/queue_action.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/dml/dml_queue_methods.cpp");

namespace bp = boost::python;

constexpr Common::LineTag kReportTag = VELRUN_TAG(1);
constexpr Common::LineTag kSubscribeTag = VELRUN_TAG(2);

const DmlService& Self(PyObject* self) { return bp::extract<DmlService&>(self)(); }

struct ReportArguments {
  explicit ReportArguments(const char* callable = "DmlService.report") : signature(callable) {
    query = signature.AddArgument(0, "query", ArgParse::kRequired);
    signature.SetTakes(query, "a velrun.dml.ViewSpec");
    queue = signature.AddArgument(1, "queue", ArgParse::kRequired);
    signature.SetTakes(queue, "a velrun.common.Queue");
    user_data = signature.AddKeywordArgument("user_data", ArgParse::kOptional);
  }
  ArgParse::Signature signature;
  size_t query, queue, user_data;
};

struct SubscribeArguments : ReportArguments {
  SubscribeArguments() : ReportArguments("DmlService.subscribe") {
    report = signature.AddKeywordArgument("report", ArgParse::kOptional);
    signature.SetTakes(report, "a bool, or None");
  }
  size_t report;
};

// The converted arguments of one call.
struct QueueCall {
  std::shared_ptr<DmlQuery> query;
  std::shared_ptr<MessageQueue> queue;
  bp::object user_data;
  int32_t report_flag = kReportUnset;
};

void ConvertCommon(const ReportArguments& a, const ArgParse::Values& values, QueueCall& call) {
  call.query = values.Convert(VELRUN_TAG(3), a.query, [](const bp::object& v) {
    std::shared_ptr<DmlQuery> query = ExtractOrThrow<std::shared_ptr<DmlQuery>>(VELRUN_TAG(10), v);
    if (query == nullptr) throw MakeUnexpectedTypeError(VELRUN_TAG(4), v);
    return query;
  });
  call.queue = values.Convert(VELRUN_TAG(5), a.queue, [](const bp::object& v) {
    std::shared_ptr<MessageQueue> queue = ExtractMessageQueue(VELRUN_TAG(11), v);
    if (queue == nullptr) {
      throw Common::Error::CreateWithText(VELRUN_TAG(6), kErrorInvalidArgument,
                                          Common::CatalogueText(Common::Msg::PyInvalidArgument));
    }
    return queue;
  });
  // Present, even as None, the keyword replaces the service's user data for this request.
  if (values.IsGiven(a.user_data)) call.user_data = values.Object(a.user_data);
}

// Launches the request and returns its action id; a subscription once it is registered.
PyObject* Launch(const DmlService& service, QueueCall& call, bool subscribe) {
  RuntimeHolder runtime(VELRUN_TAG(7));
  Por::Construction::UnitFactory& factory = *runtime.GetUnitFactory();
  // The view spec before the action id: a query that cannot be made leaves no user data behind.
  Dml::ViewSpec view = call.query->MakeViewSpec(VELRUN_TAG(8), true, factory);
  // report=False: the subscription starts with an initial report that reads nothing.
  if (call.report_flag == kReportOff) view = Dml::ReportOptions::WithLimit(view, 0, factory);
  // A subscription follows every object of its initial read: that read states its limit (the
  // script's "LimitOptions", else none), so a service's default never cuts it and leaves the
  // subscription passing changes of objects the script was never shown.
  if (subscribe && call.report_flag != kReportOff) view = Dml::ReportOptions::WithLimitStated(view, factory);

  ExecutionSystem& system = runtime.GetExecutionSystem();
  DmlQueueRequest request;
  request.action_id = system.NewJobId();
  request.connection_id = service.GetConnectionId();
  request.view = std::move(view);
  request.syncsite = call.query->GetSyncSite();
  request.report_flag = call.report_flag;
  request.messenger_id = call.queue->GetMessengerId();
  request.registry = QueryRuntimeComponent<MessengerRegistry>(runtime, kMessengerRegistryId);
  request.office = service.GetPostOffice();
  request.factory = &factory;
  std::shared_ptr<SubscribeSignal> subscribed;
  if (subscribe) request.subscribed = subscribed = std::make_shared<SubscribeSignal>();
  const uint64_t id = request.action_id;
  call.queue->SetActionUserData(id, call.user_data);
  const uint64_t messenger_id = request.messenger_id;
  system.Launch(id, subscribe ? MakeDmlSubscribeAction(std::move(request)) : MakeDmlReportAction(std::move(request)),
                service.GetConnectionId(), messenger_id);
  if (subscribed != nullptr) subscribed->Wait(system, id);
  return bp::incref(FromUInt64(id).ptr());
}

// report (ReportArguments) and subscribe (SubscribeArguments).
template <class Arguments>
PyObject* Entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  constexpr bool kSubscribe = std::is_same_v<Arguments, SubscribeArguments>;
  const DmlService& service = Self(self);
  QueueCall call;
  call.user_data = service.GetUserData();
  const Arguments& a = ArgParse::Declared<Arguments>();
  try {
    ArgParse::Values values;
    a.signature.Parse(args, nargs, kwnames, values);
    ConvertCommon(a, values, call);
    if constexpr (kSubscribe) {
      if (values.IsNotNone(a.report)) {
        call.report_flag = values.Convert(VELRUN_TAG(9), a.report,
                                          [](const bp::object& v) { return ExtractOrThrow<bool>(VELRUN_TAG(12), v); })
                               ? kReportOn
                               : kReportOff;
      }
    }
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kSubscribe ? kSubscribeTag : kReportTag, error);
  }
  return Launch(service, call, kSubscribe);
}

}  // namespace

void DefQueueMethods(const bp::object& cls) {
  DefMethod<&Entry<ReportArguments>>(cls, "report",
                     {ArgParse::Declared<ReportArguments>().signature.Parameters(),
                      "Report the objects of the query into the queue; returns the action id at once."});
  DefMethod<&Entry<SubscribeArguments>>(cls, "subscribe",
                        {ArgParse::Declared<SubscribeArguments>().signature.Parameters(),
                         "Post the query's changes (and, with report=True, its objects first) into the queue until "
                         "the action is cancelled; returns the action id once the subscription is registered: every "
                         "change committed after the call reaches the queue."});
}

}  // namespace PyBind
