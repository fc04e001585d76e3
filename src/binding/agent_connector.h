// Binding::AgentConnector: reaches a service on a computer known to the network browser, through
// that computer's agent, one stream per connection. The computer's identity lock is held across
// the credential hand-over and the connect.
#ifndef VELRUN_BINDING_AGENT_CONNECTOR_H_
#define VELRUN_BINDING_AGENT_CONNECTOR_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "binding/connector.h"
#include "connectivity/client_info.h"
#include "network/stream_socket.h"

class ComputerBrowser;
class ComputerIdentifier;

namespace Binding {

std::unique_ptr<Connector> MakeAgentConnector(const Common::WString& target_name, uint32_t code, uint32_t version,
                                              std::shared_ptr<ComputerBrowser> browser,
                                              std::shared_ptr<ComputerIdentifier> computer,
                                              std::shared_ptr<std::mutex> identity_lock, const Common::WString& user,
                                              const Common::WString& password,
                                              const Connectivity::ConnectionInfo& info);

// The host name a connection over `stream` reached: "localhost" for a pipe, else the peer's
// address, a loopback one replaced by this computer's first address. 0xAD0003 with "ServiceID" =
// `code` when the peer has no address text; 0xAD0012 (the connection lost) when the peer reset the
// link already.
Common::Error HostNameOfStream(Network::StreamSocket& stream, uint32_t code, Common::WString& out);

}  // namespace Binding

#endif  // VELRUN_BINDING_AGENT_CONNECTOR_H_
