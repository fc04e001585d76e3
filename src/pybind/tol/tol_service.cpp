// TolService: listen streams activity events into a queue (the call takes an action id, files the
// user data under it, launches the listen and returns the id once its subscription is registered);
// launch_command runs the connection's message processor as a request (Ctrl-C and a close cancel
// it); cancel_activity and resume_activity ask the processor and wait for its answer;
// get_result waits for the activity's completion, then reads its result.
#include "pybind/tol/tol_service.h"

#include <Python.h>

#include <memory>
#include <type_traits>
#include <utility>

#include "async/semaphore.h"
#include "common/message_catalogue.h"
#include "por/util/consolidate.h"
#include "pybind/dml/view_spec.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/execution_system.h"
#include "pybind/runtime/gil.h"
#include "pybind/runtime/guid.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"
#include "pybind/services/message_queue.h"
#include "pybind/services/queue_action.h"
#include "pybind/tol/tol_actions.h"
#include "pybind/tol/tol_messaging_channel.h"
#include "pybind/units/python_to_unit.h"
#include "pybind/units/unit_class.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/tol/tol_service.cpp");

namespace bp = boost::python;

constexpr const char* kGuidTakes = "a Guid or its text";
constexpr const char* kGuidOrNoneTakes = "a Guid or its text, or None";
constexpr const char* kUnitOrNoneTakes = "a Unit or a value that makes one, or None";

constexpr uint32_t kActionCancel = 1;
constexpr uint32_t kActionResume = 0;

const TolService& Self(PyObject* self) { return bp::extract<TolService&>(self)(); }

// "target_machine", when given (and not None), after the proxy check.
struct TargetMachine {
  bool given = false;
  Common::Guid id;
};

TargetMachine ConvertTarget(Common::LineTag tag, const TolService& service, const ArgParse::Values& values,
                            size_t index) {
  TargetMachine target;
  if (!values.IsGiven(index) || !values.IsNotNone(index)) return target;
  target.id = values.Convert(tag, index, [tag](const bp::object& v) { return ExtractGuid(tag, v); });
  target.given = true;
  service.CheckTargetMachine(tag);
  return target;
}

std::shared_ptr<const Por::View::Unit> ConvertUnit(Common::LineTag tag, const ArgParse::Values& values, size_t index) {
  if (!values.IsGiven(index)) return nullptr;
  return values.Convert(tag, index, [tag](const bp::object& v) {
    return std::shared_ptr<const Por::View::Unit>(ObjectToUnitOrNull(tag, v));
  });
}

// --- listen ---------------------------------------------------------------------------------

struct ListenArguments {
  ListenArguments() : signature("TolService.listen") {
    query = signature.AddArgument(0, "query", ArgParse::kRequired);
    signature.SetTakes(query, "a velrun.dml.ViewSpec without a sync-site expectation");
    queue = signature.AddArgument(1, "queue", ArgParse::kRequired);
    signature.SetTakes(queue, "a velrun.common.Queue");
    options = signature.AddKeywordArgument("options", ArgParse::kOptional);
    signature.SetTakes(options, "LISTEN_ flags (an int from 0 to 4294967295), or None");
    user_data = signature.AddKeywordArgument("user_data", ArgParse::kOptional);
  }
  ArgParse::Signature signature;
  size_t query, queue, options, user_data;
};

PyObject* Listen(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const TolService& service = Self(self);
  const ListenArguments& a = ArgParse::Declared<ListenArguments>();
  std::shared_ptr<DmlQuery> query;
  std::shared_ptr<MessageQueue> queue;
  bp::object user_data = service.GetUserData();
  uint32_t flags = kListenVerbosely;
  try {
    ArgParse::Values values;
    a.signature.Parse(args, nargs, kwnames, values);
    query = values.Convert(VELRUN_TAG(1), a.query, [](const bp::object& v) {
      std::shared_ptr<DmlQuery> query = ExtractOrThrow<std::shared_ptr<DmlQuery>>(VELRUN_TAG(27), v);
      if (query == nullptr) throw MakeUnexpectedTypeError(VELRUN_TAG(2), v);
      return query;
    });
    queue = values.Convert(VELRUN_TAG(3), a.queue, [](const bp::object& v) {
      std::shared_ptr<MessageQueue> queue = ExtractMessageQueue(VELRUN_TAG(28), v);
      if (queue == nullptr) {
        throw Common::Error::CreateWithText(VELRUN_TAG(4), kErrorInvalidArgument,
                                            Common::CatalogueText(Common::Msg::PyInvalidArgument));
      }
      return queue;
    });
    if (values.IsNotNone(a.options)) {
      flags = values.Convert(VELRUN_TAG(5), a.options, [](const bp::object& v) {
        if (!PyLong_Check(v.ptr())) throw MakeUnexpectedTypeError(VELRUN_TAG(29), v);
        // A word of flags: values outside 0..0xFFFFFFFF are refused, not cut to their low bits.
        return ExtractOrThrow<uint32_t>(VELRUN_TAG(26), v);
      });
    }
    // Present, even as None, the keyword replaces the service's user data for this listen.
    if (values.IsGiven(a.user_data)) user_data = values.Object(a.user_data);
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(VELRUN_TAG(6), error);
  }

  RuntimeHolder runtime(VELRUN_TAG(7));
  Por::Construction::UnitFactory& factory = *runtime.GetUnitFactory();
  // The view spec before the action id: a query that cannot be made leaves no user data behind.
  Dml::ViewSpec view = query->MakeViewSpec(VELRUN_TAG(8), false, factory);
  ExecutionSystem& system = runtime.GetExecutionSystem();
  TolListenRequest request;
  request.action_id = system.NewJobId();
  request.connection_id = service.GetEndpoint().connection_id;
  request.view = std::move(view);
  request.flags = flags;
  request.messenger_id = queue->GetMessengerId();
  request.registry = QueryRuntimeComponent<MessengerRegistry>(runtime, kMessengerRegistryId);
  request.office = service.GetPostOffice();
  request.factory = &factory;
  auto subscribed = std::make_shared<SubscribeSignal>();
  request.subscribed = subscribed;
  const uint64_t id = request.action_id;
  const uint64_t messenger_id = request.messenger_id;
  queue->SetActionUserData(id, user_data);
  system.Launch(id, MakeListenAction(std::move(request)), service.GetEndpoint().connection_id, messenger_id);
  subscribed->Wait(system, id);
  return bp::incref(FromUInt64(id).ptr());
}

// --- launch_command -------------------------------------------------------------------------

struct LaunchArguments {
  LaunchArguments() : signature("TolService.launch_command") {
    command = signature.AddKeywordArgument("command", ArgParse::kRequired);
    argument = signature.AddKeywordArgument("argument", ArgParse::kOptional);
    environment = signature.AddKeywordArgument("environment", ArgParse::kOptional);
    message_id = signature.AddKeywordArgument("message_id", ArgParse::kOptional);
    target_machine = signature.AddKeywordArgument("target_machine", ArgParse::kOptional);
    signature.SetTakes(command, kGuidTakes);
    signature.SetTakes(argument, kUnitOrNoneTakes);
    signature.SetTakes(environment, kUnitOrNoneTakes);
    signature.SetTakes(message_id, "a str, or None");
    signature.SetTakes(target_machine, kGuidOrNoneTakes);
  }
  ArgParse::Signature signature;
  size_t command, argument, environment, message_id, target_machine;
};

PyObject* LaunchCommand(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const TolService& service = Self(self);
  const LaunchArguments& a = ArgParse::Declared<LaunchArguments>();
  RuntimeHolder runtime(VELRUN_TAG(9));
  Tol::CommandMessage message;
  try {
    ArgParse::Values values;
    a.signature.Parse(args, nargs, kwnames, values);
    const Common::Guid command =
        values.Convert(VELRUN_TAG(10), a.command, [](const bp::object& v) { return ExtractGuid(VELRUN_TAG(30), v); });
    Tol::SharedUnit argument = ConvertUnit(VELRUN_TAG(11), values, a.argument);
    const Tol::SharedUnit environment = ConvertUnit(VELRUN_TAG(12), values, a.environment);
    Common::WString message_id;
    if (values.IsGiven(a.message_id) && values.IsNotNone(a.message_id)) {
      message_id = values.Convert(VELRUN_TAG(13), a.message_id,
                                  [](const bp::object& v) { return ToWString(VELRUN_TAG(31), v); });
    }
    const TargetMachine target = ConvertTarget(VELRUN_TAG(14), service, values, a.target_machine);
    message = service.MakeCommand(command, std::move(argument), environment, message_id, target.id,
                                  *runtime.GetUnitFactory());
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(VELRUN_TAG(15), error);
  }
  // The command runs as a request: Ctrl-C cancels it and the call answers as every such call does.
  Common::Guid activity;
  CancellableMessageProcessor& processor = service.GetProcessor();
  std::unique_ptr<Async::Action> launch = Async::ActionAdaptor::Make(
      [&processor, &message, &activity](Async::ActionHandler& handler) {
        return processor.StartProcess(message, activity, handler);
      });
  if (Common::Error error = runtime.GetExecutionSystem().ExecuteAndWait(*launch, service.GetEndpoint().connection_id);
      error.GetCode() != 0)
    throw error;
  return bp::incref(GuidToPython(activity).ptr());
}

// --- get_result -----------------------------------------------------------------------------

struct GetResultArguments {
  GetResultArguments() : signature("TolService.get_result") {
    activity = signature.AddPositionalArgument(0, ArgParse::kRequired, "activity_id");
    signature.SetTakes(activity, kGuidTakes);
    target_machine = signature.AddKeywordArgument("target_machine", ArgParse::kOptional);
    signature.SetTakes(target_machine, kGuidOrNoneTakes);
  }
  ArgParse::Signature signature;
  size_t activity, target_machine;
};

PyObject* GetResult(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const TolService& service = Self(self);
  const GetResultArguments& a = ArgParse::Declared<GetResultArguments>();
  RuntimeHolder runtime(VELRUN_TAG(16));
  ActivityQuery query;
  try {
    ArgParse::Values values;
    a.signature.Parse(args, nargs, kwnames, values);
    query.activity =
        values.Convert(VELRUN_TAG(17), a.activity, [](const bp::object& v) { return ExtractGuid(VELRUN_TAG(32), v); });
    const TargetMachine target = ConvertTarget(VELRUN_TAG(18), service, values, a.target_machine);
    query.has_source_machine = target.given;
    query.source_machine = target.id;
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(VELRUN_TAG(19), error);
  }
  query.office = service.GetPostOffice().get();
  query.factory = runtime.GetUnitFactory();
  ExecutionSystem& system = runtime.GetExecutionSystem();
  const Common::GuidTemplate& group = service.GetEndpoint().connection_id;

  Common::Error completion = Common::Error::Create(VELRUN_TAG(20), kErrorInternal);
  std::unique_ptr<Async::Action> wait = MakeWaitForActivityCompletionAction(query, completion);
  if (Common::Error error = system.ExecuteAndWait(*wait, group); error.GetCode() != 0) throw error;
  if (completion.GetCode() != 0) throw completion;

  std::unique_ptr<Por::Construction::Unit> result;
  std::unique_ptr<Async::Action> read = MakeGetActivityResultAction(query, result);
  if (Common::Error error = system.ExecuteAndWait(*read, group); error.GetCode() != 0) throw error;
  const UnitMonitorRecord record(kAllocTolResult);
  return bp::incref(bp::object(Unit(UnitHandle(std::move(result), record))).ptr());
}

// --- cancel_activity and resume_activity ----------------------------------------------------

struct ControlArguments {
  ControlArguments(const char* callable, bool resume) : signature(callable) {
    activity = signature.AddPositionalArgument(0, ArgParse::kRequired, "activity_id");
    signature.SetTakes(activity, kGuidTakes);
    if (resume) {
      solution = signature.AddKeywordArgument("solution", ArgParse::kOptional);
      signature.SetTakes(solution, kUnitOrNoneTakes);
    }
    target_machine = signature.AddKeywordArgument("target_machine", ArgParse::kOptional);
    signature.SetTakes(target_machine, kGuidOrNoneTakes);
  }
  ArgParse::Signature signature;
  size_t activity, solution = 0, target_machine;
};

struct CancelArguments : ControlArguments {
  CancelArguments() : ControlArguments("TolService.cancel_activity", false) {}
};

struct ResumeArguments : ControlArguments {
  ResumeArguments() : ControlArguments("TolService.resume_activity", true) {}
};

template <class Arguments>
PyObject* Control(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  constexpr bool kResume = std::is_same_v<Arguments, ResumeArguments>;
  const TolService& service = Self(self);
  const Arguments& a = ArgParse::Declared<Arguments>();
  Tol::ControlMessage message;
  try {
    ArgParse::Values values;
    a.signature.Parse(args, nargs, kwnames, values);
    message.Subject =
        values.Convert(VELRUN_TAG(21), a.activity, [](const bp::object& v) { return ExtractGuid(VELRUN_TAG(33), v); });
    message.Operation.Action = kResume ? kActionResume : kActionCancel;
    if constexpr (kResume) message.Operation.Solution = ConvertUnit(VELRUN_TAG(22), values, a.solution);
    message.TargetMachine = ConvertTarget(VELRUN_TAG(23), service, values, a.target_machine).id;
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kResume ? VELRUN_TAG(24) : VELRUN_TAG(25), error);
  }
  Common::Error error;
  {
    MultiThreadingUnlock unlocked;
    error = service.GetProcessor().Control(message);
  }
  if (error.GetCode() != 0) throw error;
  Py_RETURN_NONE;
}

}  // namespace

void TolService::CheckTargetMachine(Common::LineTag tag) const {
  if (endpoint_.tol_proxy) return;
  throw Common::Error::CreateWithText(tag, kErrorNoTolProxy,
                                      FormatMessage(Common::Msg::PyNoTolProxy,
                                                    {Common::GuidToWString(endpoint_.connection_id)}));
}

Tol::CommandMessage TolService::MakeCommand(const Common::Guid& command, Tol::SharedUnit argument,
                                            const Tol::SharedUnit& environment, const Common::WString& message_id,
                                            const Common::Guid& target_machine,
                                            Por::Construction::UnitFactory& factory) const {
  Tol::CommandMessage message;
  message.Command = command;
  message.Argument = std::move(argument);
  if (endpoint_.kind == TolEndpoint::kStableConnection) {
    message.HasOrigin = true;
    message.Origin.ParentProcess = endpoint_.connection_id;
    message.Origin.ParentActivity = endpoint_.stable_id;
  }
  message.Environment = Por::Util::CombineOptionalUnits(endpoint_.environment, environment, factory);
  message.ID = message_id;
  message.TargetMachine = target_machine;
  return message;
}

bp::object MakeTolServiceObject(const TolEndpoint& endpoint, const bp::object& user_data,
                                std::shared_ptr<CancellableMessageProcessor> processor,
                                std::shared_ptr<Dml::PostOffice> post_office) {
  return bp::object(std::make_shared<TolService>(endpoint, user_data, std::move(processor), std::move(post_office)));
}

void DefTolMethods(const bp::object& cls) {
  DefMethod<&Listen>(cls, "listen",
                     {ArgParse::Declared<ListenArguments>().signature.Parameters(),
                      "Post the events of the activities the query selects into the queue (options: LISTEN_ "
                      "flags, default LISTEN_VERBOSELY) until the action is cancelled; returns the action id once "
                      "the listen is registered: every change written after the call reaches the queue."});
  DefMethod<&LaunchCommand>(cls, "launch_command",
                            {ArgParse::Declared<LaunchArguments>().signature.Parameters(),
                             "Start a command; returns the id of its activity (a Guid)."});
  DefMethod<&GetResult>(cls, "get_result",
                        {ArgParse::Declared<GetResultArguments>().signature.Parameters(),
                         "Wait until the activity has completed, then return its result (a Unit), or raise the "
                         "error it completed with. An activity that never completes keeps it waiting until "
                         "Ctrl-C."});
  DefMethod<&Control<ResumeArguments>>(cls, "resume_activity",
                                       {ArgParse::Declared<ResumeArguments>().signature.Parameters(),
                                        "Resume an activity with the solution of its escalated issue."});
  DefMethod<&Control<CancelArguments>>(cls, "cancel_activity",
                                       {ArgParse::Declared<CancelArguments>().signature.Parameters(),
                                        "Cancel an activity."});
}

}  // namespace PyBind
