// The components: the nine kinds of service processes the module talks to, each with a one-
// character code, a name, a settings key (under HKEY_LOCAL_MACHINE) holding its protocol and pipe
// versions, and a token by which a module name reveals the kind. Lookups by code and by module
// name, the service type of this process (from the resource string "components_behavior"), and
// the versions with their defaults.
//
// Every operation returns its error (empty on success) and writes its result through the out
// parameter. Codes are the characters' numbers ('!' is 33).
#ifndef VELRUN_SYSTEM_COMPONENTS_H_
#define VELRUN_SYSTEM_COMPONENTS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/types.h"
#include "windows/win32_types.h"

namespace Common {

constexpr uint32_t kErrorComponentNotFound = 0xAF0002;
constexpr size_t kComponentCount = 9;

Error ComponentIndexById(int code, size_t& index);
Error GetComponentName(int code, std::string& name);
// The first token of the search order found in the name decides.
Error ModuleTypeFromName(const std::string& module_name, int& code);
// The code whose "components_behavior" value equals `behavior` exactly.
Error ServiceModuleTypeFromBehavior(const WChar* behavior, int& code);
// From the resource string "components_behavior".
Error DetectServiceModuleType(int& code);
// Detected once; a failed detection is tried again by the next call.
Error GetServiceModuleType(int& code);

namespace Registry {
// A string value (REG_SZ, REG_EXPAND_SZ unexpanded); another type gives 0xBE0083.
Error ReadWideString(Windows::HKEY root, const WString& key_path, const WString& value_name, WString& out);
}  // namespace Registry

// HKEY_LOCAL_MACHINE\key_path\value_name read as an unsigned 16-bit decimal number (leading blanks
// skipped, reading stops at the first non-digit); `default_version` when it is missing or holds
// no number. Never fails.
Error ReadProtocolVersion(const WString& key_path, const WString& value_name, uint16_t default_version,
                          uint16_t& version);
// "<Name>ProtocolVersion" of the component's key, default 1.
Error GetProtocolVersion(int code, uint16_t& version);
// "<Name>PipeVersion" of the component's key, default 2 or 3 by component.
Error GetPipeVersion(int code, uint16_t& version);
// The pipe version for a module name: 2 for a Dml host, else the component's, at most 3.
Error GetCommonPipeVersion(const std::string& module_name, uint16_t& version);

}  // namespace Common

#endif  // VELRUN_SYSTEM_COMPONENTS_H_
