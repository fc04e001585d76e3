// Binding::PipeConnector: reaches a service on this computer over its local pipe. The connector
// keeps one multiplexed link over the pipe (opened after the token hand-over) and opens a channel
// of it for every connection; the link is made again after the credentials change.
#ifndef VELRUN_BINDING_PIPE_CONNECTOR_H_
#define VELRUN_BINDING_PIPE_CONNECTOR_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "binding/connector.h"
#include "connectivity/client_info.h"
#include "connectivity/security_token.h"

namespace Binding {

// A service of family `code` on its own pipe (system/components.h), without stored credentials.
std::unique_ptr<Connector> MakePipeConnector(const Common::WString& target_name, uint32_t code, uint32_t version,
                                             const Connectivity::ConnectionInfo& info, bool elevate);
// The same with stored credentials; a connect then logs on with them first.
std::unique_ptr<Connector> MakePipeConnector(const Common::WString& target_name, uint32_t code, uint32_t version,
                                             const Connectivity::ConnectionInfo& info, bool elevate,
                                             const Common::WString& user, const Common::WString& password);
// A service process on the pipe `pipe_name` (family 43, no target name, no credentials).
std::unique_ptr<Connector> MakeProcessPipeConnector(const std::string& pipe_name, uint32_t version,
                                                    const Connectivity::ConnectionInfo& info, bool elevate);

// How a pipe connector with stored credentials logs the user on (`elevated`: with elevation).
using PipeLogon = std::function<Common::Error(const Common::WString& user, const Common::WString& password,
                                              bool elevated, std::unique_ptr<Connectivity::SecurityToken>& out)>;

// Makes pipe connectors log on through `logon` until the scope ends. Tests only; not for
// concurrent use.
class PipeLogonOverride {
 public:
  explicit PipeLogonOverride(PipeLogon logon);
  ~PipeLogonOverride();
  PipeLogonOverride(const PipeLogonOverride&) = delete;
  PipeLogonOverride& operator=(const PipeLogonOverride&) = delete;

 private:
  PipeLogon previous_;
};

}  // namespace Binding

#endif  // VELRUN_BINDING_PIPE_CONNECTOR_H_
