// What connecting to a computer's service shares with the service browser: the resolution of a
// computer name into one address, the unreachable-host and no-agent errors (each with the field
// "ServiceID"), and the credentials handed to a computer's directory object.
#ifndef VELRUN_BINDING_CONNECT_ERRORS_H_
#define VELRUN_BINDING_CONNECT_ERRORS_H_

#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/types.h"
#include "network/socket.h"

class i_dir;

namespace Binding {

// The first IPv4 address `computer` resolves to, else its first address; the unreachable-host
// error 0xAD0011 when it resolves to none.
Common::Error ResolveTargetAddress(const std::string& computer, uint32_t code, Network::SocketAddress& out);

// "Failed to connect to service '...'. Destination host '...' is unreachable ..." with `code`.
Common::Error MakeUnreachableHostError(uint32_t error_code, uint32_t code, const std::string& computer);
// "Cannot establish connection with service '...' on host '...'. Make sure that the agent ..." with `code`.
Common::Error MakeNoAgentError(uint32_t error_code, uint32_t code, const std::string& computer);

// Sends `computer` (a computer's directory object of the computer browser) the user name and
// password of its later connections (the "SPWD" request); its error slot tells whether it took them.
void SendComputerCredentials(i_dir& computer, const Common::WString& user, const Common::WString& password);

}  // namespace Binding

#endif  // VELRUN_BINDING_CONNECT_ERRORS_H_
