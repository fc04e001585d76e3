#include "pybind/connectivity/connection.h"

#include <Python.h>

#include <boost/python/class.hpp>
#include <boost/python/scope.hpp>
#include <algorithm>
#include <memory>
#include <string>
#include <exception>
#include <thread>
#include <utility>

#include "binding/connection_target.h"
#include "common/message_catalogue.h"
#include "common/sync.h"
#include "network/opening.h"
#include "pybind/connectivity/connection_protocols.h"
#include "pybind/connectivity/protected_storage_service.h"
#include "pybind/dml/dml_service.h"
#include "pybind/qarn/global_tree.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/credentials.h"
#include "pybind/runtime/error_api.h"
#include "pybind/runtime/error_translation.h"
#include "pybind/runtime/events.h"
#include "pybind/runtime/gil.h"
#include "pybind/runtime/guid.h"
#include "pybind/runtime/interruption.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"
#include "pybind/runtime/saved_python_error.h"
#include "pybind/runtime/waits.h"
#include "pybind/services/message_queue.h"
#include "pybind/tol/tol_service.h"
#include "pybind/units/python_to_unit.h"
#include "pycommon/console_trace.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/connectivity/connection.cpp");

namespace bp = boost::python;

constexpr Common::LineTag kInitTag = VELRUN_TAG(1);

struct ConnectionArguments {
  ConnectionArguments() : signature("Connection") {
    service = signature.AddArgument(0, "service", ArgParse::kRequired);
    computer = signature.AddArgument(1, "computer", ArgParse::kOptional);
    cred = signature.AddArgument(2, "cred", ArgParse::kOptional);
    id = signature.AddKeywordArgument("id", ArgParse::kOptional);
    queue = signature.AddKeywordArgument("queue", ArgParse::kOptional);
    session_data = signature.AddKeywordArgument("session_data", ArgParse::kOptional);
    user_data = signature.AddKeywordArgument("user_data", ArgParse::kOptional);
    signature.SetTakes(service, "a service name (\"dml\", \"zoq\", \"qof\", \"xeq\", \"qelt\") or its PROTO_ number");
    signature.SetTakes(computer, "a computer name (a str, \"HOST\" or \"HOST:PORT\"), or None for this computer");
    signature.SetTakes(cred, "velrun.common.Credentials or a (user_name, password[, options]) tuple, with a computer");
    signature.SetTakes(id, "a Guid or its text, or None for a new one");
    signature.SetTakes(queue, "a velrun.common.Queue, or None");
    signature.SetTakes(session_data, "a Unit or a value that makes one, or None");
  }
  ArgParse::Signature signature;
  size_t service, computer, cred, id, queue, session_data, user_data;
};

Common::Error InvalidArgument(Common::LineTag tag) {
  return Common::Error::CreateWithText(tag, kErrorInvalidArgument,
                                       Common::MessageCatalogue::Wide(Common::Msg::PyInvalidArgument));
}

std::string Quoted(const Common::Guid& id) { return "'" + Common::GuidTemplate::ToString(id) + "'"; }

std::shared_ptr<ConnectionRegistry> Registry(RuntimeHolder& runtime) {
  return QueryRuntimeComponent<ConnectionRegistry>(runtime, kConnectionRegistryId);
}

// Runs `ask` on the connection registry without the interpreter lock: making a proxy of a
// connection asks its service, whose answer comes on a reader thread that may need the lock.
template <class Ask>
void AskRegistry(Common::LineTag tag, Ask ask) {
  RuntimeHolder runtime(tag);
  std::shared_ptr<ConnectionRegistry> registry = Registry(runtime);
  MultiThreadingUnlock unlocked;
  ask(*registry);
}

// What a Connection is opened with, read from the call.
struct Request {
  ConnectionParameters parameters;
  bool remote = false;
  Binding::ConnectionTarget target;
  std::shared_ptr<MessageQueue> queue;
  std::shared_ptr<const Por::View::Unit> session;
  bp::object user_data;
};

void ReadArguments(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const ConnectionProtocols& protocols,
                   Request& request) {
  const ConnectionArguments& a = ArgParse::Declared<ConnectionArguments>();
  ArgParse::Values values;
  a.signature.Parse(args, nargs, kwnames, values);
  request.parameters.protocol_id = values.Convert(
      VELRUN_TAG(2), a.service,
      [&](const bp::object& service) {
        if (IsInt(service.ptr())) return ExtractOrThrow<uint32_t>(VELRUN_TAG(21), service);
        if (IsText(service.ptr())) return protocols.FindByName(ToAsciiString(VELRUN_TAG(3), service));
        throw InvalidArgument(VELRUN_TAG(4));
      },
      IsInt(values.Get(a.service)) || IsText(values.Get(a.service)) ? ArgumentFault::kNone : ArgumentFault::kType);
  if (values.IsNotNone(a.computer)) {
    request.remote = true;
    request.target.ComputerName = values.Convert(VELRUN_TAG(5), a.computer,
                                                 [](const bp::object& v) { return ToAsciiString(VELRUN_TAG(22), v); });
    // The password goes into the connection target only.
    Credentials credentials = values.Convert(VELRUN_TAG(23), a.cred, [](const bp::object& v) {
      if (v.is_none()) throw InvalidArgument(VELRUN_TAG(6));
      return ToCredentials(v);
    });
    request.target.UserName = std::move(credentials.user_name);
    request.target.Password.swap(credentials.password);
  }
  if (values.IsNotNone(a.id)) {
    request.parameters.connection_id =
        values.Convert(VELRUN_TAG(7), a.id, [](const bp::object& v) { return ExtractGuid(VELRUN_TAG(24), v); });
  } else {
    Common::GuidTemplate::Generate(request.parameters.connection_id);
  }
  if (values.IsNotNone(a.queue)) {
    request.queue = values.Convert(VELRUN_TAG(8), a.queue,
                                   [](const bp::object& v) { return ExtractMessageQueue(VELRUN_TAG(25), v); });
    request.parameters.queue_messenger_id = request.queue->GetMessengerId();
  }
  request.session = values.Convert(VELRUN_TAG(10), a.session_data, [](const bp::object& v) {
    return std::shared_ptr<const Por::View::Unit>(ObjectToUnitOrNull(VELRUN_TAG(26), v));
  });
  request.user_data = values.Object(a.user_data);
}

void WipePassword(Binding::ConnectionTarget& target) {
  std::fill(target.Password.begin(), target.Password.end(), Common::WChar(0));
  target.Password.clear();
}

// Runs `open` on a thread of its own while the caller waits with the interpreter lock released.
// Ctrl-C cancels the open (its stream and handshake waits end at once) and waits for its end; then
// the call answers as every call that runs a request (pybind/runtime/interruption.h): the open's
// error over 0x01FA0014, or 0x01FA0014 alone when the open succeeded all the same, in which case
// it is closed again (`close`), since the script never gets it. Called with the interpreter lock held.
template <class Open, class Close>
ConnectionInfo OpenInterruptibly(Open open, Close close) {
  auto cancel = std::make_shared<Network::OpenCancel>();
  Common::Event done(true, false);
  ConnectionInfo info;
  std::exception_ptr failure;
  std::thread worker([&] {
    Network::OpenCancelScope scope(cancel);
    try {
      info = open();
    } catch (...) {
      failure = std::current_exception();
    }
    done.Set();
  });
  SavedPythonError signal;
  try {
    const Common::WaitHandle handles[] = {done.Get()};
    WaitForAnyReleased(handles, 1, Common::kInfinite);
  } catch (const bp::error_already_set&) {
    signal.Fetch();
    // The cancel closes the open's link, which may wait for a reader that needs the lock.
    MultiThreadingUnlockIfHeld unlocked;
    cancel->Cancel();
  }
  {
    MultiThreadingUnlockIfHeld unlocked;
    worker.join();
  }
  if (signal.IsSet()) {
    Common::Error result;
    if (failure == nullptr) {
      close(info);
    } else {
      try {
        std::rethrow_exception(failure);
      } catch (const Common::Error& error) {
        result = error;
      } catch (...) {
        signal.Raise();
      }
    }
    if (!signal.IsKeyboardInterrupt()) signal.Raise();
    throw InterruptedCallError(VELRUN_TAG(20), result);
  }
  if (failure != nullptr) std::rethrow_exception(failure);
  return info;
}

std::shared_ptr<Connection> MakeConnection(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  RuntimeHolder runtime(VELRUN_TAG(9));
  std::shared_ptr<ConnectionProtocols> protocols =
      QueryRuntimeComponent<ConnectionProtocols>(runtime, kConnectionProtocolsId);
  Request request;
  try {
    ReadArguments(args, nargs, kwnames, *protocols, request);
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kInitTag, error);
  }
  const std::shared_ptr<const Por::View::Unit>& session = request.session;
  std::shared_ptr<ConnectionRegistry> registry = Registry(runtime);
  ConnectionInfo info;
  try {
    // Opened without the interpreter lock: the service answers on the connection's reader thread,
    // which may need it.
    info = OpenInterruptibly(
        [&] {
          return request.remote ? registry->ConnectRemote(request.parameters, request.target, session)
                                : registry->ConnectLocal(request.parameters, session);
        },
        [&](const ConnectionInfo& opened) {
          MultiThreadingUnlockIfHeld unlocked;
          registry->CloseOpened(request.parameters.connection_id, opened.serial);
        });
  } catch (...) {
    WipePassword(request.target);
    throw;
  }
  WipePassword(request.target);
  if (request.queue != nullptr) request.queue->SetConnectionUserData(request.parameters.connection_id, request.user_data);
  return std::make_shared<Connection>(request.parameters.connection_id, std::move(info), request.user_data);
}

bp::object Sentinel(const Connection& self) { return self.GetSentinel(); }
bp::object Status(const Connection& self) { return self.GetStatus(); }
bp::object UserName(const Connection& self) { return self.GetUserName(); }
void Close(Connection& self) { self.Close(); }

// The connection's post office, then another of its messengers. Making the remote post office asks
// the service: both are made without the interpreter lock.
template <class Messenger>
std::pair<std::shared_ptr<DmlPostOffice>, std::shared_ptr<Messenger>> PostOfficeWith(
    const Common::Guid& id, std::shared_ptr<Messenger> (ConnectionRegistry::*get)(const Common::Guid&)) {
  RuntimeHolder runtime(VELRUN_TAG(15));
  std::shared_ptr<ConnectionRegistry> registry = Registry(runtime);
  MultiThreadingUnlock unlocked;
  std::shared_ptr<DmlPostOffice> post_office = registry->GetPostOffice(id);
  return {std::move(post_office), ((*registry).*get)(id)};
}


}  // namespace

Connection::~Connection() {
  if (closed_) return;
  TraceInfo(VELRUN_TAG(12), "Connection: dctor on " + Quoted(id_));
  try {
    Close();
  } catch (const Common::Error& error) {
    TraceError(VELRUN_TAG(13), "Connection: dctor: unexpected exception", error);
  }
}

bp::object Connection::GetId() { return GuidToPython(id_); }

bp::object Connection::GetServiceId() { return FromUInt32(info_.protocol_id); }

bp::object Connection::GetServiceName() {
  RuntimeHolder runtime(VELRUN_TAG(14));
  return FromAsciiString(
      QueryRuntimeComponent<ConnectionProtocols>(runtime, kConnectionProtocolsId)->GetName(info_.protocol_id));
}

bp::object Connection::GetDml() {
  auto [post_office, object_registry] = PostOfficeWith(id_, &ConnectionRegistry::GetObjectRegistry);
  return MakeDmlServiceObject(id_, user_data_.Get(), std::move(post_office), std::move(object_registry), 1,
                              ExecutionSystem::Placement::kCallingThread);
}

bp::object Connection::GetQarn() {
  std::shared_ptr<QarnProvider> provider;
  AskRegistry(VELRUN_TAG(30), [&](ConnectionRegistry& registry) { provider = registry.GetQarnProvider(id_); });
  return MakeQarnServiceObject(std::move(provider), user_data_.Get());
}

bp::object Connection::GetTol() {
  auto [post_office, processor] = PostOfficeWith(id_, &ConnectionRegistry::GetTolMessageProcessor);
  TolEndpoint endpoint;
  endpoint.kind = TolEndpoint::kConnection;
  endpoint.connection_id = id_;
  endpoint.tol_proxy = (info_.service_flags & kServiceTolProxy) != 0;
  return MakeTolServiceObject(endpoint, user_data_.Get(), std::move(processor), std::move(post_office));
}

bp::object Connection::GetProtectedStorage() {
  std::shared_ptr<ProtectedStorageFacade> facade;
  AskRegistry(VELRUN_TAG(16), [&](ConnectionRegistry& registry) { facade = registry.GetProtectedStorage(id_); });
  return MakeProtectedStorageObject(std::move(facade));
}

bp::object Connection::GetSentinel() const { return MakeEventSentinel(info_.closed_event); }

bp::object Connection::GetStatus() const {
  if (!info_.closed_event->TimedWait(0)) return bp::object(Error());
  return bp::object(Error(WithoutJobDescriptions(*info_.close_error)));
}

bp::object Connection::GetUserName() const { return FromWString(info_.connected_user.Name); }

void Connection::Close() {
  if (closed_) return;
  TraceInfo(VELRUN_TAG(17), "Connection: close on " + Quoted(id_));
  closed_ = true;
  RuntimeHolder runtime(VELRUN_TAG(18));
  std::shared_ptr<ConnectionRegistry> registry = Registry(runtime);
  // The close drops the access point, which waits for its reader thread.
  MultiThreadingUnlockIfHeld unlocked;
  registry->CloseOpened(id_, info_.serial);
}

void RegisterConnectionClass() {
  RuntimeHolder runtime(VELRUN_TAG(19));
  bp::scope in_connectivity(runtime.GetNamespaceSelector().GetConnectivityScope());
  bp::object cls = bp::class_<Connection, bp::bases<ConnectivityService>, std::shared_ptr<Connection>,
                              boost::noncopyable>("Connection", "A connection to a service process.", bp::no_init);
  DefConstructor<&MakeConnection>(cls, {ArgParse::Declared<ConnectionArguments>().signature.Parameters(),
                                        "Open a connection to a service on this computer or on another one."});
  DefProperty<Method<&Sentinel>>(cls, "sentinel", "An EventSentinel that turns true once the connection is closed.");
  DefProperty<Method<&Status>>(cls, "status", "The error that closed the connection; success while it is open.");
  DefProperty<Method<&UserName>>(cls, "user_name", "The user under which the service accepted the connection.");
  DefMethod<Method<&Close>>(cls, "close", {"", "Close the connection; its services fail from then on."});
  // `with Connection(...) as x:` closes the connection at the end of the block.
  DefClosingContext<Connection>(cls, "The connection itself.", "Close the connection.");
}

}  // namespace PyBind
