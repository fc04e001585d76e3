// What connecting to a computer's service shares with the service browser: the resolution of a
// computer name into one address, and the unreachable-host and no-agent errors (each with the
// field "ServiceID").
#ifndef VELRUN_BINDING_CONNECT_ERRORS_H_
#define VELRUN_BINDING_CONNECT_ERRORS_H_

#include <cstdint>
#include <string>

#include "common/error.h"
#include "network/socket.h"

namespace Binding {

// The first IPv4 address `computer` resolves to, else its first address; the unreachable-host
// error 0xAD0011 when it resolves to none.
Common::Error ResolveTargetAddress(const std::string& computer, uint32_t code, Network::SocketAddress& out);

// "Failed to connect to service '...'. Destination host '...' is unreachable ..." with `code`.
Common::Error MakeUnreachableHostError(uint32_t error_code, uint32_t code, const std::string& computer);
// "Cannot establish connection with service '...' on host '...'. Make sure that the agent ..." with `code`.
Common::Error MakeNoAgentError(uint32_t error_code, uint32_t code, const std::string& computer);

}  // namespace Binding

#endif  // VELRUN_BINDING_CONNECT_ERRORS_H_
