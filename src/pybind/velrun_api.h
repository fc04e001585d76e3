/* The C interface of the velrun module for sibling extension modules in the same interpreter.
 *
 *   const VelrunApiTable* api = (const VelrunApiTable*)PyCapsule_Import(VELRUN_API_CAPSULE, 0);
 *   if (api == NULL || api->size < sizeof(VelrunApiTable)) ...
 *
 * Every entry expects the caller to hold the interpreter lock and never lets an exception out.
 * Python objects passed in are borrowed; results are new references. On failure an entry stores
 * the binary form of the error in the caller's error buffer (release it with ReleaseErrors, or
 * from C++ with delete[]) and leaves the result alone; on success the buffer is left as the caller
 * set it (null and 0). A null pointer where an entry needs one fails with 0x01FA0004; a null error
 * buffer only loses the error.
 *
 * Layouts for x86_64: the table is the u32 size word (128), then 15 pointers from offset 8; the
 * error buffer is a pointer and a u32 size; the connection record is the u32 service id, then six
 * pointers from offset 8. Entries are only ever added at the end: a caller built against an older
 * table reads its fields where they were, and one built against this table checks the size word
 * before it uses the later entries. */
#ifndef VELRUN_API_H_
#define VELRUN_API_H_

#include <Python.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELRUN_API_CAPSULE "velrun.api"

typedef struct VelrunApiErrorBuffer {
  uint8_t* data;
  uint32_t size;
} VelrunApiErrorBuffer;

/* An eventfd that becomes readable when the module's interrupt event is set, and stays so. */
typedef struct VelrunApiInterruptEvent {
  int fd;
} VelrunApiInterruptEvent;

/* A connection that the host holds. The four services stay owned by the host, which keeps them
 * alive until it unregisters the connection and every Python object made for it is gone. */
typedef struct VelrunStableConnectionArgs {
  uint32_t service_id;             /* a protocol id: PROTO_* of velrun.connectivity */
  void* post_office;               /* Dml::PostOffice* */
  void* object_registry;           /* Dml::ObjectRegistry* */
  void* message_processor;         /* Tol::MessageProcessor* */
  const uint8_t* stable_id;        /* 16 bytes (a GUID) or NULL */
  const void* environment;         /* const Por::View::Unit*, copied, or NULL */
  void* credentials_resolver;      /* AccessManagement::CredentialsResolverManagerInternal* */
} VelrunStableConnectionArgs;

/* GUIDs are 16 bytes in the Windows layout: u32, u16, u16 (little-endian), then 8 bytes. */
typedef struct VelrunApiTable {
  uint32_t size;
  PyObject* exception_class;                /* velrun.Exception, borrowed */
  VelrunApiInterruptEvent* interrupt_event; /* borrowed */
  /* Always writes the error of the exception (a null type gives 0x01FA0001). */
  void (*ErrorFromPythonException)(PyObject* type, PyObject* value, PyObject* traceback,
                                   VelrunApiErrorBuffer* error);
  void (*GuidToPython)(const uint8_t* guid, VelrunApiErrorBuffer* error, PyObject** result);
  /* unit: const Por::View::Unit*, copied */
  void (*UnitToPython)(const void* unit, VelrunApiErrorBuffer* error, PyObject** result);
  void (*FlatToPythonUnit)(PyObject* flat, VelrunApiErrorBuffer* error, PyObject** result);
  /* result: a new Por::Construction::Unit* that the caller deletes */
  void (*PythonToUnit)(PyObject* value, VelrunApiErrorBuffer* error, void** result);
  /* result: a velrun.connectivity.Service; user_data may be NULL (None) */
  void (*RegisterStableConnection)(const uint8_t* connection_id, const VelrunStableConnectionArgs* args,
                                   PyObject* user_data, VelrunApiErrorBuffer* error, PyObject** result);
  /* An id that is not registered is ignored. */
  void (*UnregisterStableConnection)(const uint8_t* connection_id, VelrunApiErrorBuffer* error);
  /* logic: Common::TraceLogic*, owned by the caller */
  void (*AddTraceLogic)(void* logic);
  void (*RemoveTraceLogic)(void* logic);
  /* Non-zero: the module's trace goes to the console; zero: to the process-wide trace. */
  void (*SetTraceToConsole)(uint8_t to_console);
  void (*SetConsoleTrace)(uint8_t on);
  /* Releases the error bytes that an entry stored, then sets the buffer to null and 0; a null
   * buffer or an empty one is left alone. */
  void (*ReleaseErrors)(VelrunApiErrorBuffer* error);
  /* Destroys a unit that PythonToUnit made; null is ignored. */
  void (*ReleaseUnit)(void* unit);
} VelrunApiTable;

#ifdef __cplusplus
}
#endif

#endif /* VELRUN_API_H_ */
