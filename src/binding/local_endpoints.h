// Fixed facts about services and this computer: the local pipe of each service family (component
// code, system/components.h), the texts that name a service in connection errors, whether this OS
// can elevate tokens, whether this process is the QOF service, and whether a host or an address is
// this computer.
#ifndef VELRUN_BINDING_LOCAL_ENDPOINTS_H_
#define VELRUN_BINDING_LOCAL_ENDPOINTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/types.h"

struct InterfaceRecord;

namespace Binding {

// The local addresses cannot be listed (0xAD0001); a host name gives no usable address (0xAD0011).
constexpr uint32_t kErrorLocalAddresses = 0xAD0001;
constexpr uint32_t kErrorInvalidAddress = 0xAD0011;

// The pipe name of the family's service (without the local pipe prefix); none for 43 and unknown codes.
std::optional<std::string> GetLocalPipeName(uint32_t code);
// "Failed to establish the local connection with SERVICE. ..." of the family.
Common::WString GetLocalConnectionErrorText(uint32_t code);
// "Connection to the specified ... has been lost." of the family, or "Connection has been lost.".
const Common::WChar* GetConnectionLostText(uint32_t code);
// "Velmora QOF Service" and the like; "Velmora Service <code>" for the other families.
Common::WString GetServiceDisplayName(uint32_t code);

// Whether the OS's major version is above 5 (read once).
bool IsElevationCapableOs();
// Whether this process is the QOF service (33); false when its type cannot be told.
bool IsQofServiceProcess();

// {scheme in lower case, rest} split at the first "://"; {"", text} when there is none.
std::pair<std::string, std::string> SplitScheme(const std::string& text);

// This computer's interface addresses as numeric texts, in the system's order, then "127.0.0.1" and
// "::1". Built once and kept. Throws Common::Error kErrorLocalAddresses when the interfaces cannot
// be listed (nothing is kept then).
const std::vector<std::string>& GetLocalAddresses();
// Whether the first usable address `name` resolves to is a loopback address (127.*) or one of
// GetLocalAddresses. Throws Common::Error kErrorInvalidAddress "An invalid address has been
// specified." when it resolves to none.
bool IsLocalHost(const std::string& name);
// A peer address "127.0.0.1" or "::1" becomes the first local address; any other stays.
std::string ReplaceLoopbackPeer(const std::string& address);

namespace Detail {
// The address list of the interfaces, with the two loopback texts after them.
std::vector<std::string> LocalAddressesOf(const std::vector<InterfaceRecord>& interfaces);
}  // namespace Detail

}  // namespace Binding

#endif  // VELRUN_BINDING_LOCAL_ENDPOINTS_H_
