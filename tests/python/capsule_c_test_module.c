/* velrun_capsule_c_test: a plain C11 extension module that uses every entry of velrun.api, with null
 * and with valid arguments, and releases what it receives through the table's own entries
 * (tests/python/test_capsule.py). Built with the tests, never installed.
 *
 * Each function returns a list of (entry, result or None, error bytes or None). */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <string.h>

#include "pybind/velrun_api.h"

static const VelrunApiTable* api = NULL;

/* Stand-ins for the host's services of the connection that ValidArguments registers: never called. */
static int host_services[4];

/* Appends (name, result, error bytes) to `list`, taking `result`, and releases the error. */
static int Record(PyObject* list, const char* name, PyObject* result, VelrunApiErrorBuffer* error) {
  PyObject* bytes = Py_None;
  Py_INCREF(Py_None);
  if (error->data != NULL) {
    Py_DECREF(Py_None);
    bytes = PyBytes_FromStringAndSize((const char*)error->data, (Py_ssize_t)error->size);
    api->ReleaseErrors(error);
    if (bytes == NULL) {
      Py_XDECREF(result);
      return -1;
    }
  }
  if (error->data != NULL || error->size != 0) {
    PyErr_SetString(PyExc_AssertionError, "ReleaseErrors left the buffer set");
    Py_DECREF(bytes);
    Py_XDECREF(result);
    return -1;
  }
  if (result == NULL) {
    result = Py_None;
    Py_INCREF(Py_None);
  }
  PyObject* item = Py_BuildValue("(sNN)", name, result, bytes);
  if (item == NULL) return -1;
  const int appended = PyList_Append(list, item);
  Py_DECREF(item);
  return appended;
}

/* Every entry with null pointers where it takes them: each reports an error (or, for the ones
 * without an error buffer, returns), none crashes. */
static PyObject* NullArguments(PyObject* self, PyObject* unused) {
  (void)self;
  (void)unused;
  PyObject* list = PyList_New(0);
  if (list == NULL) return NULL;
  VelrunApiErrorBuffer error = {NULL, 0};
  PyObject* result = NULL;
  void* unit = NULL;
  const uint8_t id[16] = {1};
  VelrunStableConnectionArgs record;
  memset(&record, 0, sizeof record);
  record.service_id = 46;

  api->ErrorFromPythonException(NULL, NULL, NULL, &error);
  if (Record(list, "ErrorFromPythonException", NULL, &error) != 0) goto failed;
  api->ErrorFromPythonException(NULL, NULL, NULL, NULL);
  api->GuidToPython(NULL, &error, &result);
  if (Record(list, "GuidToPython", result, &error) != 0) goto failed;
  api->GuidToPython(id, &error, NULL);
  if (Record(list, "GuidToPython result", NULL, &error) != 0) goto failed;
  api->GuidToPython(NULL, NULL, NULL);
  api->UnitToPython(NULL, &error, &result);
  if (Record(list, "UnitToPython", result, &error) != 0) goto failed;
  api->FlatToPythonUnit(NULL, &error, &result);
  if (Record(list, "FlatToPythonUnit", result, &error) != 0) goto failed;
  api->PythonToUnit(NULL, &error, &unit);
  if (Record(list, "PythonToUnit", NULL, &error) != 0) goto failed;
  api->PythonToUnit(Py_None, &error, NULL);
  if (Record(list, "PythonToUnit result", NULL, &error) != 0) goto failed;
  api->RegisterStableConnection(NULL, &record, NULL, &error, &result);
  if (Record(list, "RegisterStableConnection id", result, &error) != 0) goto failed;
  api->RegisterStableConnection(id, NULL, NULL, &error, &result);
  if (Record(list, "RegisterStableConnection args", result, &error) != 0) goto failed;
  api->RegisterStableConnection(id, &record, NULL, &error, NULL);
  if (Record(list, "RegisterStableConnection result", NULL, &error) != 0) goto failed;
  api->UnregisterStableConnection(NULL, &error);
  if (Record(list, "UnregisterStableConnection", NULL, &error) != 0) goto failed;
  api->AddTraceLogic(NULL);
  api->RemoveTraceLogic(NULL);
  api->ReleaseErrors(NULL);
  api->ReleaseErrors(&error);
  api->ReleaseUnit(NULL);
  if (unit != NULL) {
    PyErr_SetString(PyExc_AssertionError, "PythonToUnit wrote a result on failure");
    goto failed;
  }
  return list;
failed:
  Py_DECREF(list);
  return NULL;
}

/* Every entry with valid arguments: a GUID, `value` to a unit and back, a flat list, an
 * exception, a connection registered and unregistered, the trace switches. */
static PyObject* ValidArguments(PyObject* self, PyObject* args) {
  (void)self;
  PyObject *value, *flat, *exception;
  if (!PyArg_ParseTuple(args, "OOO", &value, &flat, &exception)) return NULL;
  PyObject* list = PyList_New(0);
  if (list == NULL) return NULL;
  VelrunApiErrorBuffer error = {NULL, 0};
  PyObject* result = NULL;
  void* unit = NULL;
  const uint8_t guid[16] = {0x5e, 0xab, 0x07, 0x88, 0xf3, 0x6b, 0xdc, 0x78, 0xdd, 0xf8, 0x22, 0x78, 0xb7, 0x08, 0x05, 0x0a};
  VelrunStableConnectionArgs record = {33, &host_services[0], &host_services[1], &host_services[2], NULL, NULL,
                                       &host_services[3]};

  api->ErrorFromPythonException((PyObject*)Py_TYPE(exception), exception, NULL, &error);
  if (Record(list, "ErrorFromPythonException", NULL, &error) != 0) goto failed;
  api->GuidToPython(guid, &error, &result);
  if (Record(list, "GuidToPython", result, &error) != 0) goto failed;
  result = NULL;
  api->PythonToUnit(value, &error, &unit);
  if (Record(list, "PythonToUnit", NULL, &error) != 0) goto failed;
  if (unit != NULL) {
    api->UnitToPython(unit, &error, &result);
    api->ReleaseUnit(unit);
    if (Record(list, "UnitToPython", result, &error) != 0) goto failed;
    result = NULL;
  }
  api->FlatToPythonUnit(flat, &error, &result);
  if (Record(list, "FlatToPythonUnit", result, &error) != 0) goto failed;
  result = NULL;
  api->RegisterStableConnection(guid, &record, NULL, &error, &result);
  if (Record(list, "RegisterStableConnection", result, &error) != 0) goto failed;
  result = NULL;
  api->RegisterStableConnection(guid, &record, NULL, &error, &result);
  if (Record(list, "RegisterStableConnection again", result, &error) != 0) goto failed;
  result = NULL;
  api->UnregisterStableConnection(guid, &error);
  if (Record(list, "UnregisterStableConnection", NULL, &error) != 0) goto failed;
  api->SetConsoleTrace(1);
  api->SetTraceToConsole(1);
  return list;
failed:
  Py_DECREF(list);
  return NULL;
}

static PyObject* TableSize(PyObject* self, PyObject* unused) {
  (void)self;
  (void)unused;
  return PyLong_FromUnsignedLong(api->size);
}

static PyMethodDef methods[] = {
    {"null_arguments", NullArguments, METH_NOARGS, NULL},
    {"valid_arguments", ValidArguments, METH_VARARGS, NULL},
    {"table_size", TableSize, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef definition = {PyModuleDef_HEAD_INIT, "velrun_capsule_c_test", NULL, -1, methods,
                                        NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit_velrun_capsule_c_test(void) {
  api = (const VelrunApiTable*)PyCapsule_Import(VELRUN_API_CAPSULE, 0);
  if (api == NULL) return NULL;
  if (api->size < sizeof(VelrunApiTable)) {
    PyErr_SetString(PyExc_ImportError, "velrun.api is older than this module");
    return NULL;
  }
  return PyModule_Create(&definition);
}
