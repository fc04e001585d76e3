// The client's opening of a local service pipe: the service learns on whose behalf the client
// works from the token handed over ahead of the connectivity packets.
//
//   u32 2              the hello word, written by the pipe layer's connect
//   u32 2, u16 V       a pipe block of the pipe version V of the service (system/components.h)
//   u8 kind            only when V > 2: 1 a system token, 2 an external token
//   the token          connectivity/pipe_token.h: a system token as the identity hand-over (the
//                      service reads the client's identity from the socket's peer credentials), an
//                      external token as its type byte and its serializer's bytes
//
// Then the pipe carries connectivity packets. A system token can only stand for this process's
// user, since that is whom the service sees; an external token carries its own identity.
#ifndef VELRUN_CONNECTIVITY_LOCAL_PIPE_H_
#define VELRUN_CONNECTIVITY_LOCAL_PIPE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "connectivity/security_token.h"
#include "network/stream_socket.h"

namespace Connectivity {

// The service's pipe could not be opened, or has no pipe version; the cause says why.
constexpr uint32_t kErrorLocalPipe = 0xAF0007;
constexpr uint32_t kErrorNoPipeSocket = 0xAF0008;

// Opens the pipe `name` (with or without the local pipe prefix), sends the opening exchange with
// `token` and hands the pipe out as a stream socket. A system token of another user than the
// process's is refused with kErrorTokenType "An invalid security token." before the pipe is
// opened; a pipe the pipe layer refuses to trust gives kErrorLocalPipe over its error; a failed
// write gives the pipe-write error (0x3041F) or the token's error.
Common::Error ConnectLocalPipeWithToken(const std::string& name, std::unique_ptr<SecurityToken> token,
                                        std::unique_ptr<Network::StreamSocket>& out);

}  // namespace Connectivity

#endif  // VELRUN_CONNECTIVITY_LOCAL_PIPE_H_
