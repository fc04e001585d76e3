// The interface lists of the services that do not describe themselves, by component code.
#ifndef VELRUN_BINDING_BUILTIN_INTERFACES_H_
#define VELRUN_BINDING_BUILTIN_INTERFACES_H_

#include <cstdint>
#include <vector>

#include "binding/interface_info.h"
#include "common/error.h"

namespace Binding {

// Replaces `list` with the built-in list of `code` (every entry at version 1, minimum 1, no
// features). A code without one gives 0xAD0004 and leaves `list` as it was.
Common::Error FillBuiltinInterfaceList(uint8_t code, std::vector<ServiceManagement::InterfaceInfo>& list);

}  // namespace Binding

#endif  // VELRUN_BINDING_BUILTIN_INTERFACES_H_
