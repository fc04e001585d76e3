// NTLM (gss-ntlmssp) and Negotiate (SPNEGO) handlers over GSSAPI. A client with a user name logs on
// with its password; one without uses the default credentials. A server accepts with the default
// acceptor credentials (gss-ntlmssp reads its users from the file NTLM_USER_FILE names).
#ifndef VELRUN_NETWORK_GSS_AUTH_HANDLER_H_
#define VELRUN_NETWORK_GSS_AUTH_HANDLER_H_

#include <memory>

#include "network/auth_handler.h"

namespace Network {

// Bits 1 and 8 when GSSAPI offers NTLM, 2 and 16 when it also offers SPNEGO; computed once.
uint16_t GssSupportedMethods();
// Methods 1, 2, 8 and 16.
bool IsGssMethod(uint16_t method);

std::unique_ptr<ClientAuthHandler> CreateGssClientHandler(uint16_t method, const Common::WString& target,
                                                          const Common::WString& user,
                                                          const Common::WString& password);
std::unique_ptr<ServerAuthHandler> CreateGssServerHandler(uint16_t method);

}  // namespace Network

#endif  // VELRUN_NETWORK_GSS_AUTH_HANDLER_H_
