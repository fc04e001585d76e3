// The token hand-over on a local pipe: a client tells the service on whose behalf it works by
// handing over its security token after the pipe version.
//
//   u32 N, then N bytes: a pipe block (the 2 bytes of the u16 pipe version, for one)
//   one byte: the token kind, 1 a system token, 2 an external token (pipe versions 3 and later)
//   a system token: the identity hand-over of Network::Pipe (kHandleIdentity): no kernel object
//     travels; the service takes the client's identity from the peer credentials of the socket
//   an external token: its type byte, then a pipe block of the bytes its serializer wrote
#ifndef VELRUN_CONNECTIVITY_PIPE_TOKEN_H_
#define VELRUN_CONNECTIVITY_PIPE_TOKEN_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "common/error.h"
#include "connectivity/external_token.h"
#include "connectivity/security_token.h"
#include "network/pipe.h"

namespace Connectivity {

// A pipe block or a token hand-over could not be written; the system error is the cause.
constexpr uint32_t kErrorPipeWrite = 0x3041F;

constexpr int32_t kSystemTokenKind = 1;
constexpr int32_t kExternalTokenKind = 2;

// kExternalTokenKind for an ExternalToken, else kSystemTokenKind (a null token included).
int32_t GetTokenKindCode(const SecurityToken* token);

// Writes one pipe block; raises kErrorPipeWrite (the count failing leaves the data unwritten).
void WritePipeBlock(Network::Pipe& pipe, const std::vector<uint8_t>& data);

// Sends `token` according to its kind; an unknown kind raises kErrorTokenType "Security token type
// is unknown.".
void SendSecurityToken(Network::Pipe& pipe, SecurityToken* token);
// A WindowsToken's identity through the hand-over; another system token raises kErrorTokenType "An
// invalid security token.", a failed hand-over kErrorPipeWrite.
void SendSystemToken(Network::Pipe& pipe, SystemToken* token);
// The token's type byte (written unchecked), then the serializer's bytes as a pipe block. A type
// without a registered serializer raises kErrorTokenType "Security token type is unknown.".
void SendExternalToken(Network::Pipe& pipe, ExternalToken* token);

// The service side of SendSystemToken on a pipe end over a socket: a token of the peer process's
// user as the kernel recorded it at connect() (its groups from the user database), whatever the
// peer wrote. A peer that names another process as itself, or a failed exchange, raises
// kErrorPipeWrite.
std::unique_ptr<WindowsToken> ReceiveSystemToken(Network::Pipe& pipe);

// Turns external tokens of one type into bytes for a peer. Registered per type byte; the registry
// starts empty.
class ExternalTokenSerializer {
 public:
  virtual ~ExternalTokenSerializer() = default;
  // Fills `bytes` from `token`; a failure is returned.
  virtual Common::Error Write(const ExternalToken& token, std::vector<uint8_t>& bytes) = 0;
};

// Replaces the serializer of `type` (null removes it).
void RegisterExternalTokenSerializer(uint8_t type, std::shared_ptr<ExternalTokenSerializer> serializer);
std::shared_ptr<ExternalTokenSerializer> FindExternalTokenSerializer(uint8_t type);
// The serializer's bytes of `token`: kErrorTokenType when no serializer or no token is there.
Common::Error SerializeExternalToken(const ExternalToken& token, std::vector<uint8_t>& bytes);

}  // namespace Connectivity

#endif  // VELRUN_CONNECTIVITY_PIPE_TOKEN_H_
