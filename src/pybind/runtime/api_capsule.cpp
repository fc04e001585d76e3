#include "pybind/runtime/api_capsule.h"

#include <Python.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <boost/python/scope.hpp>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "common/trace.h"
#include "por/util/copy_unit.h"
#include "pybind/connectivity/stable_connections.h"
#include "pybind/runtime/error_translation.h"
#include "pybind/runtime/guid.h"
#include "pybind/runtime/runtime.h"
#include "pybind/units/flat_records.h"
#include "pybind/units/python_to_unit.h"
#include "pybind/units/unit_class.h"
#include "pybind/velrun_api.h"
#include "pycommon/console_trace.h"
#include "pycommon/error_codes.h"
#include "pycommon/python_errors.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/runtime/api_capsule.cpp");

namespace bp = boost::python;

static_assert(sizeof(VelrunApiTable) == 128, "the table: the size word, then 15 pointers from offset 8");
static_assert(offsetof(VelrunApiTable, SetConsoleTrace) == 104, "entries are only added after the first table's");
static_assert(sizeof(VelrunApiErrorBuffer) == 16, "the error buffer: a pointer and a u32");
static_assert(sizeof(VelrunStableConnectionArgs) == 56, "the record: a u32, then 6 pointers from offset 8");
static_assert(sizeof(Common::Guid) == 16, "GUIDs travel as their 16 bytes");

VelrunApiTable table;
VelrunApiInterruptEvent interrupt_event{-1};

Common::Guid GuidFrom(const uint8_t* bytes) {
  Common::Guid guid;
  if (bytes != nullptr) std::memcpy(&guid, bytes, sizeof guid);
  return guid;
}

// 0x01FA0004 for a null pointer that the entry needs.
void Require(const void* pointer, Common::LineTag tag) {
  if (pointer == nullptr) {
    throw Common::Error::CreateWithText(tag, kErrorInvalidArgument,
                                        Common::MessageCatalogue::Wide(Common::Msg::PyInvalidArgument));
  }
}

// The monitor's record of a unit handed to a script. The monitor sizes it by the Python code that
// runs; a host that calls with no Python frame running hands over an untracked unit.
UnitMonitorRecord ApiRecord() {
  try {
    return UnitMonitorRecord(kAllocApi);
  } catch (const Common::Error& error) {
    if (error.GetCode() != kErrorCallStackEmpty) throw;
    return UnitMonitorRecord(kAllocUntracked);
  }
}

void WriteError(VelrunApiErrorBuffer* buffer, const Common::Error& error) {
  if (buffer == nullptr || error.IsEmpty() || error.GetCode() == 0) return;
  const std::vector<uint8_t> form = Common::Error::Serialize(error);
  auto* data = new (std::nothrow) uint8_t[form.size()];
  if (data == nullptr) return;
  std::memcpy(data, form.data(), form.size());
  buffer->data = data;
  buffer->size = static_cast<uint32_t>(form.size());
}

// Runs the work of an entry; whatever it throws becomes the entry's error.
template <class F>
void Guarded(VelrunApiErrorBuffer* buffer, Common::LineTag python_tag, Common::LineTag other_tag, F work) noexcept {
  Common::Error error;
  try {
    try {
      work();
    } catch (const Common::Error& e) {
      error = e;
    } catch (const bp::error_already_set&) {
      error = ErrorFromCurrentPythonException(python_tag, kPyErrCall);
    } catch (const std::exception& e) {
      error = MakeCppExceptionError(other_tag, kPyErrCall, e.what());
    } catch (...) {
      error = MakeCppExceptionError(other_tag, kPyErrCall, "unknown exception");
    }
    WriteError(buffer, error);
  } catch (...) {
    // Out of memory while describing the failure: nothing more can be reported.
  }
}

void ErrorFromPythonException(PyObject* type, PyObject* value, PyObject* traceback,
                              VelrunApiErrorBuffer* error) {
  Guarded(error, VELRUN_TAG(1), VELRUN_TAG(2), [&] {
    WriteError(error, ErrorFromPythonTriple(VELRUN_TAG(3), type, value, traceback));
  });
}

void GuidToPythonEntry(const uint8_t* guid, VelrunApiErrorBuffer* error, PyObject** result) {
  Guarded(error, VELRUN_TAG(4), VELRUN_TAG(5), [&] {
    Require(guid, VELRUN_TAG(23));
    Require(result, VELRUN_TAG(24));
    bp::object made = GuidToPython(GuidFrom(guid));
    *result = bp::incref(made.ptr());
  });
}

void UnitToPythonEntry(const void* unit, VelrunApiErrorBuffer* error, PyObject** result) {
  Guarded(error, VELRUN_TAG(6), VELRUN_TAG(7), [&] {
    Require(unit, VELRUN_TAG(25));
    Require(result, VELRUN_TAG(26));
    RuntimeHolder runtime(VELRUN_TAG(8));
    const auto& view = *static_cast<const Por::View::Unit*>(unit);
    bp::object made(Unit(UnitHandle(Por::Util::CopyUnit(view, *runtime.GetUnitFactory()), ApiRecord())));
    *result = bp::incref(made.ptr());
  });
}

void FlatToPythonUnit(PyObject* flat, VelrunApiErrorBuffer* error, PyObject** result) {
  Guarded(error, VELRUN_TAG(9), VELRUN_TAG(10), [&] {
    Require(flat, VELRUN_TAG(27));
    Require(result, VELRUN_TAG(28));
    RuntimeHolder runtime(VELRUN_TAG(11));
    bp::object records(bp::handle<>(bp::borrowed(flat)));
    std::unique_ptr<Por::Construction::Unit> unit =
        UnitFromFlatCollection(records, *runtime.GetUnitFactory(), runtime.GetFlatFactory());
    bp::object made(Unit(UnitHandle(std::move(unit), ApiRecord())));
    *result = bp::incref(made.ptr());
  });
}

void PythonToUnitEntry(PyObject* value, VelrunApiErrorBuffer* error, void** result) {
  Guarded(error, VELRUN_TAG(12), VELRUN_TAG(13), [&] {
    Require(value, VELRUN_TAG(29));
    Require(result, VELRUN_TAG(30));
    RuntimeHolder runtime(VELRUN_TAG(14));
    *result = ObjectToUnit(VELRUN_TAG(15), bp::object(bp::handle<>(bp::borrowed(value)))).release();
  });
}

// Held without ownership: the host keeps the object alive.
template <class T>
std::shared_ptr<T> Borrowed(void* object) {
  return object == nullptr ? std::shared_ptr<T>() : std::shared_ptr<T>(static_cast<T*>(object), [](T*) {});
}

void RegisterStableConnection(const uint8_t* connection_id, const VelrunStableConnectionArgs* args,
                              PyObject* user_data, VelrunApiErrorBuffer* error, PyObject** result) {
  Guarded(error, VELRUN_TAG(16), VELRUN_TAG(17), [&] {
    Require(connection_id, VELRUN_TAG(31));
    Require(args, VELRUN_TAG(32));
    Require(result, VELRUN_TAG(33));
    StableConnectionServices services;
    services.post_office = Borrowed<Dml::PostOffice>(args->post_office);
    services.object_registry = Borrowed<Dml::ObjectRegistry>(args->object_registry);
    services.processor = Borrowed<Tol::MessageProcessor>(args->message_processor);
    services.resolver = Borrowed<AccessManagement::CredentialsResolverManagerInternal>(args->credentials_resolver);
    RuntimeHolder runtime(VELRUN_TAG(18));
    std::shared_ptr<StableConnectionRegistry> registry =
        QueryRuntimeComponent<StableConnectionRegistry>(runtime, kStableConnectionRegistryId);
    std::shared_ptr<ConnectionProtocols> protocols =
        QueryRuntimeComponent<ConnectionProtocols>(runtime, kConnectionProtocolsId);
    StableConnectionInfo info;
    info.service_id = args->service_id;
    info.service_flags = protocols->GetServiceFlags(args->service_id);
    info.connection_id = GuidFrom(connection_id);
    registry->Register(info.connection_id, info.service_flags, services);
    info.stable_id = GuidFrom(args->stable_id);
    if (args->environment != nullptr) {
      info.environment =
          Por::Util::CopyUnit(*static_cast<const Por::View::Unit*>(args->environment), *runtime.GetUnitFactory());
    }
    bp::object data = user_data == nullptr ? bp::object() : bp::object(bp::handle<>(bp::borrowed(user_data)));
    std::shared_ptr<ConnectivityService> service = std::make_shared<StableConnection>(info, data);
    bp::object made(service);
    *result = bp::incref(made.ptr());
  });
}

void UnregisterStableConnection(const uint8_t* connection_id, VelrunApiErrorBuffer* error) {
  Guarded(error, VELRUN_TAG(19), VELRUN_TAG(20), [&] {
    Require(connection_id, VELRUN_TAG(34));
    RuntimeHolder runtime(VELRUN_TAG(21));
    QueryRuntimeComponent<StableConnectionRegistry>(runtime, kStableConnectionRegistryId)
        ->Unregister(GuidFrom(connection_id));
  });
}

void AddTraceLogicEntry(void* logic) {
  if (logic == nullptr) return;
  try {
    Common::AddTraceLogic(static_cast<Common::TraceLogic*>(logic));
  } catch (...) {
    // Only allocation can fail here; the sink is then not added.
  }
}

void RemoveTraceLogicEntry(void* logic) {
  if (logic == nullptr) return;
  try {
    Common::RemoveTraceLogic(static_cast<Common::TraceLogic*>(logic));
  } catch (...) {
  }
}

void SetTraceToConsole(uint8_t to_console) { SetSystemTraceMode(to_console == 0); }

void SetConsoleTrace(uint8_t on) { SetConsoleTraceEnabled(on != 0); }

void ReleaseErrors(VelrunApiErrorBuffer* error) {
  if (error == nullptr) return;
  delete[] error->data;
  error->data = nullptr;
  error->size = 0;
}

void ReleaseUnit(void* unit) { delete static_cast<Por::Construction::Unit*>(unit); }

}  // namespace

void SignalApiInterrupt() {
  if (interrupt_event.fd >= 0) {
    const uint64_t one = 1;
    // The counter only grows: the descriptor stays readable (it is never read here).
    (void)!write(interrupt_event.fd, &one, sizeof one);
  }
}

void PublishApi() {
  std::memset(&table, 0, sizeof table);
  table.size = sizeof table;
  {
    RuntimeHolder runtime(VELRUN_TAG(22));
    table.exception_class = runtime.GetExceptionClass().ptr();
    if (interrupt_event.fd < 0) interrupt_event.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    table.interrupt_event = &interrupt_event;
  }
  table.ErrorFromPythonException = &ErrorFromPythonException;
  table.GuidToPython = &GuidToPythonEntry;
  table.UnitToPython = &UnitToPythonEntry;
  table.FlatToPythonUnit = &FlatToPythonUnit;
  table.PythonToUnit = &PythonToUnitEntry;
  table.RegisterStableConnection = &RegisterStableConnection;
  table.UnregisterStableConnection = &UnregisterStableConnection;
  table.AddTraceLogic = &AddTraceLogicEntry;
  table.RemoveTraceLogic = &RemoveTraceLogicEntry;
  table.SetTraceToConsole = &SetTraceToConsole;
  table.SetConsoleTrace = &SetConsoleTrace;
  table.ReleaseErrors = &ReleaseErrors;
  table.ReleaseUnit = &ReleaseUnit;
  PyObject* capsule = PyCapsule_New(&table, VELRUN_API_CAPSULE, nullptr);
  if (capsule == nullptr) bp::throw_error_already_set();
  if (PyModule_AddObject(bp::scope().ptr(), "api", capsule) != 0) {
    Py_DECREF(capsule);
    bp::throw_error_already_set();
  }
}

}  // namespace PyBind
