// The texts of the connector and remote-job errors.
#ifndef VELRUN_BINDING_BINDING_TEXTS_H_
#define VELRUN_BINDING_BINDING_TEXTS_H_

#include "common/types.h"

namespace Binding {
namespace Texts {

inline constexpr Common::WChar kChannelFailed[] = u"Failed to create the channel.";
inline constexpr Common::WChar kEstablishFailed[] = u"Failed to establish connection.";
inline constexpr Common::WChar kAgentCredentialsRefused[] =
    u"Failed to connect to the machine with the specified credentials.";
inline constexpr Common::WChar kUnreachableHostNamed[] =
    u"Failed to connect to service '{0}'. Destination host '{1}' is unreachable or a firewall may be blocking the "
    u"connection.";
inline constexpr Common::WChar kUnreachableHost[] =
    u"Failed to connect to the service. Destination host '{1}' is unreachable or a firewall may be blocking the "
    u"connection.";
inline constexpr Common::WChar kNoAgentNamed[] =
    u"Cannot establish connection with service '{0}' on host '{1}'. Make sure that the agent is installed on the "
    u"machine. Also, check the configuration of the machine's firewall.";
inline constexpr Common::WChar kNoAgent[] =
    u"Cannot establish connection with the service on host '{0}'. Make sure that the agent is installed on the "
    u"machine. Also, check the configuration of the machine's firewall.";
inline constexpr Common::WChar kRequestFailed[] = u"Failed to process the request.";
inline constexpr Common::WChar kAlreadyProcessing[] =
    u"Cannot start processing requests that are already being processed.";
inline constexpr Common::WChar kConnectivityError[] = u"Failed to process the request due to a connectivity error.";
inline constexpr Common::WChar kRequestCanceled[] = u"The request processing operation has been canceled.";
inline constexpr Common::WChar kCannotCancel[] = u"Cannot cancel processing requests that have already been stopped.";
inline constexpr Common::WChar kInternalRequestError[] = u"Internal error: Failed to process the request.";
inline constexpr Common::WChar kComponentNotFound[] = u"Cannot find a component with ID '{0}'.";
inline constexpr Common::WChar kHandshakeTimeout[] = u"Connection to {0} is refused due to a handshake timeout.";
inline constexpr char kRemoteVersionNotSupported[] = "Remote connectivity version is not supported";

}  // namespace Texts
}  // namespace Binding

#endif  // VELRUN_BINDING_BINDING_TEXTS_H_
