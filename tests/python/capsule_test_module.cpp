// velrun_capsule_test: a sibling extension module that reaches velrun only through its capsule, as a
// host's bindings would (tests/python/test_capsule.py). Built with the tests, never installed.
//
// Every function returns (result, error bytes or None).
#include <Python.h>

#include <cstring>

#include "common/trace.h"
#include "core/credentials_resolver.h"
#include "por/construction.h"
#include "pybind/velrun_api.h"

namespace {

const VelrunApiTable* api = nullptr;

PyObject* Outcome(PyObject* result, VelrunApiErrorBuffer& error) {
  PyObject* bytes = Py_None;
  Py_INCREF(Py_None);
  if (error.data != nullptr) {
    Py_DECREF(Py_None);
    bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(error.data), error.size);
    delete[] error.data;
  }
  if (result == nullptr) {
    result = Py_None;
    Py_INCREF(Py_None);
  }
  return Py_BuildValue("(NN)", result, bytes);
}

bool Guid16(PyObject* bytes, uint8_t* out) {
  if (bytes == Py_None) return false;
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes, &data, &size) != 0 || size != 16) return false;
  std::memcpy(out, data, 16);
  return true;
}

PyObject* TableSize(PyObject*, PyObject*) { return PyLong_FromUnsignedLong(api->size); }

PyObject* ExceptionClass(PyObject*, PyObject*) {
  Py_INCREF(api->exception_class);
  return api->exception_class;
}

PyObject* InterruptFd(PyObject*, PyObject*) { return PyLong_FromLong(api->interrupt_event->fd); }

// (type or None, value or None)
PyObject* ErrorOfException(PyObject*, PyObject* args) {
  PyObject *type, *value;
  if (!PyArg_ParseTuple(args, "OO", &type, &value)) return nullptr;
  VelrunApiErrorBuffer error{nullptr, 0};
  api->ErrorFromPythonException(type == Py_None ? nullptr : type, value == Py_None ? nullptr : value, nullptr, &error);
  return Outcome(nullptr, error);
}

PyObject* GuidToPython(PyObject*, PyObject* args) {
  PyObject* bytes;
  if (!PyArg_ParseTuple(args, "O", &bytes)) return nullptr;
  uint8_t guid[16];
  if (!Guid16(bytes, guid)) return PyErr_Format(PyExc_ValueError, "16 bytes wanted");
  VelrunApiErrorBuffer error{nullptr, 0};
  PyObject* result = nullptr;
  api->GuidToPython(guid, &error, &result);
  return Outcome(result, error);
}

// PythonToUnit, then UnitToPython of what it made.
PyObject* UnitRoundTrip(PyObject*, PyObject* args) {
  PyObject* value;
  if (!PyArg_ParseTuple(args, "O", &value)) return nullptr;
  VelrunApiErrorBuffer error{nullptr, 0};
  void* made = nullptr;
  api->PythonToUnit(value, &error, &made);
  if (made == nullptr) return Outcome(nullptr, error);
  auto* unit = static_cast<Por::Construction::Unit*>(made);
  PyObject* result = nullptr;
  api->UnitToPython(static_cast<const Por::View::Unit*>(unit), &error, &result);
  delete unit;
  return Outcome(result, error);
}

PyObject* FlatToUnit(PyObject*, PyObject* args) {
  PyObject* flat;
  if (!PyArg_ParseTuple(args, "O", &flat)) return nullptr;
  VelrunApiErrorBuffer error{nullptr, 0};
  PyObject* result = nullptr;
  api->FlatToPythonUnit(flat, &error, &result);
  return Outcome(result, error);
}

int host_objects[3];  // stand-ins for the host's Dml and activity services: registered, never called here

// The host's credentials resolver: "token-<name>" stands for the user <name>; other tokens for none.
class TableResolver final : public AccessManagement::CredentialsResolverManagerInternal {
 public:
  Common::Error ResolveCredentials(const AccessManagement::UnresolvedCredentials&,
                                   AccessManagement::ResolvedCredentials&) override {
    return Common::Error();
  }
  Common::Error ResolveObscuredCredentials(const AccessManagement::UnresolvedObscuredCredentials& logon,
                                           AccessManagement::ResolvedCredentials& credentials) override {
    static const Common::WString prefix = u"token-";
    if (logon.UserName.compare(0, prefix.size(), prefix) == 0) credentials.UserName = logon.UserName.substr(prefix.size());
    return Common::Error();
  }
};

TableResolver resolver;

// (id, service id, user data or a missing marker, stable id or None, environment value or None)
PyObject* Register(PyObject*, PyObject* args) {
  PyObject *id_bytes, *user_data, *stable_bytes, *environment;
  unsigned int service_id;
  int give_user_data;
  if (!PyArg_ParseTuple(args, "OIpOOO", &id_bytes, &service_id, &give_user_data, &user_data, &stable_bytes,
                        &environment))
    return nullptr;
  uint8_t id[16], stable[16];
  if (!Guid16(id_bytes, id)) return PyErr_Format(PyExc_ValueError, "16 bytes wanted");
  const bool has_stable = Guid16(stable_bytes, stable);
  VelrunApiErrorBuffer error{nullptr, 0};
  void* unit = nullptr;
  if (environment != Py_None) {
    api->PythonToUnit(environment, &error, &unit);
    if (unit == nullptr) return Outcome(nullptr, error);
  }
  VelrunStableConnectionArgs record{service_id,         &host_objects[0], &host_objects[1], &host_objects[2],
                                    has_stable ? stable : nullptr,
                                    unit == nullptr ? nullptr
                                                    : static_cast<const Por::View::Unit*>(
                                                          static_cast<Por::Construction::Unit*>(unit)),
                                    &resolver};
  PyObject* result = nullptr;
  api->RegisterStableConnection(id, &record, give_user_data ? user_data : nullptr, &error, &result);
  delete static_cast<Por::Construction::Unit*>(unit);
  return Outcome(result, error);
}

// (id, service id, capsule of velrun.connectivity._test_local_pair[, user data[, stable id or None[,
// environment value or None]]]): a host connection over a local database's post office and object
// editor and the pair's activity processor double.
PyObject* RegisterPair(PyObject*, PyObject* args) {
  PyObject *id_bytes, *pair, *user_data = nullptr, *stable_bytes = Py_None, *environment = Py_None;
  unsigned int service_id;
  if (!PyArg_ParseTuple(args, "OIO|OOO", &id_bytes, &service_id, &pair, &user_data, &stable_bytes, &environment))
    return nullptr;
  uint8_t id[16], stable[16];
  if (!Guid16(id_bytes, id)) return PyErr_Format(PyExc_ValueError, "16 bytes wanted");
  const bool has_stable = Guid16(stable_bytes, stable);
  void** pointers = static_cast<void**>(PyCapsule_GetPointer(pair, "velrun.connectivity.test_local_pair"));
  if (pointers == nullptr) return nullptr;
  VelrunApiErrorBuffer error{nullptr, 0};
  void* unit = nullptr;
  if (environment != Py_None) {
    api->PythonToUnit(environment, &error, &unit);
    if (unit == nullptr) return Outcome(nullptr, error);
  }
  VelrunStableConnectionArgs record{service_id,
                                    pointers[0],
                                    pointers[1],
                                    pointers[2],
                                    has_stable ? stable : nullptr,
                                    unit == nullptr ? nullptr
                                                    : static_cast<const Por::View::Unit*>(
                                                          static_cast<Por::Construction::Unit*>(unit)),
                                    nullptr};
  PyObject* result = nullptr;
  api->RegisterStableConnection(id, &record, user_data, &error, &result);
  delete static_cast<Por::Construction::Unit*>(unit);
  return Outcome(result, error);
}

PyObject* Unregister(PyObject*, PyObject* args) {
  PyObject* id_bytes;
  if (!PyArg_ParseTuple(args, "O", &id_bytes)) return nullptr;
  uint8_t id[16];
  if (!Guid16(id_bytes, id)) return PyErr_Format(PyExc_ValueError, "16 bytes wanted");
  VelrunApiErrorBuffer error{nullptr, 0};
  api->UnregisterStableConnection(id, &error);
  return Outcome(nullptr, error);
}

// A trace sink that counts what reaches it.
class CountingSink final : public Common::TraceLogic {
 public:
  void TraceMessage(int32_t, int32_t, int32_t, const Common::WChar*) override { ++count; }
  void TraceMessageWithParameters(int32_t, int32_t, int32_t, const Common::WChar*, const Common::TraceParameter*,
                                  size_t) override {
    ++count;
  }
  void TraceError(int32_t, const Common::Error&) override { ++count; }
  long count = 0;
};

CountingSink sink;

PyObject* AddSink(PyObject*, PyObject*) {
  api->AddTraceLogic(&sink);
  Py_RETURN_NONE;
}

PyObject* RemoveSink(PyObject*, PyObject*) {
  api->RemoveTraceLogic(&sink);
  Py_RETURN_NONE;
}

PyObject* SinkCount(PyObject*, PyObject*) { return PyLong_FromLong(sink.count); }

PyObject* SetTraceToConsole(PyObject*, PyObject* args) {
  int on;
  if (!PyArg_ParseTuple(args, "p", &on)) return nullptr;
  api->SetTraceToConsole(static_cast<uint8_t>(on));
  Py_RETURN_NONE;
}

PyObject* SetConsoleTrace(PyObject*, PyObject* args) {
  int on;
  if (!PyArg_ParseTuple(args, "p", &on)) return nullptr;
  api->SetConsoleTrace(static_cast<uint8_t>(on));
  Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"table_size", TableSize, METH_NOARGS, nullptr},
    {"exception_class", ExceptionClass, METH_NOARGS, nullptr},
    {"interrupt_fd", InterruptFd, METH_NOARGS, nullptr},
    {"error_of_exception", ErrorOfException, METH_VARARGS, nullptr},
    {"guid_to_python", GuidToPython, METH_VARARGS, nullptr},
    {"unit_round_trip", UnitRoundTrip, METH_VARARGS, nullptr},
    {"flat_to_unit", FlatToUnit, METH_VARARGS, nullptr},
    {"register", Register, METH_VARARGS, nullptr},
    {"register_pair", RegisterPair, METH_VARARGS, nullptr},
    {"unregister", Unregister, METH_VARARGS, nullptr},
    {"add_sink", AddSink, METH_NOARGS, nullptr},
    {"remove_sink", RemoveSink, METH_NOARGS, nullptr},
    {"sink_count", SinkCount, METH_NOARGS, nullptr},
    {"set_trace_to_console", SetTraceToConsole, METH_VARARGS, nullptr},
    {"set_console_trace", SetConsoleTrace, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {PyModuleDef_HEAD_INIT, "velrun_capsule_test", nullptr, -1, methods,
                          nullptr,               nullptr,               nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_velrun_capsule_test() {
  api = static_cast<const VelrunApiTable*>(PyCapsule_Import(VELRUN_API_CAPSULE, 0));
  if (api == nullptr) return nullptr;
  if (api->size < sizeof(VelrunApiTable)) {
    PyErr_SetString(PyExc_ImportError, "velrun.api is older than this module");
    return nullptr;
  }
  return PyModule_Create(&definition);
}
