// The switches of the Dml trace files: the module's resource string "dml_trace" names a key under
// HKEY_LOCAL_MACHINE whose 32-bit values "TraceCoreDispatcher" and "TraceTriggers" turn the core
// dispatcher's and the triggers' logs on when they are not 0. Without the string, the key or the
// value a log stays off.
#ifndef VELRUN_DML_SERVER_TRACE_SWITCHES_H_
#define VELRUN_DML_SERVER_TRACE_SWITCHES_H_

#include <cstdint>

#include "common/error.h"
#include "windows/win32_types.h"

namespace Dml {

// A REG_DWORD value into `value`; any other type fails with 0xBE0083, read errors pass unchanged.
Common::Error ReadRegistryDword(Windows::HKEY hive, const Common::WString& key_path, const Common::WString& name,
                                uint32_t& value);

// Throws the registry's errors, but for a missing key or value (off); a value of another type than
// REG_DWORD throws 0xBE0083.
bool IsCoreDispatcherTraceOn();
// Never throws: any error leaves the switch off.
bool IsTriggerTraceOn();

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_TRACE_SWITCHES_H_
