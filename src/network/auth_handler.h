// Authentication of a connection: a client handler turns credentials into a sequence of opaque
// tokens, a server handler consumes them and then acts as the client on the serving thread (it sets
// the thread's identity record). The connectivity layer carries the tokens: the client steps with
// no input first, and while it answers kStepContinue feeds it each token the server answered.
//
// Methods: 0 a logon with user name and password (the server's logon is not supported here and
// fails), 1/8 NTLM and 2/16 Negotiate through GSSAPI (gss-ntlmssp, SPNEGO), 32 none, 64 the
// process identity of a local peer (taken from the kernel's record of the socket's peer), 0xFFFF
// anonymous (server only). Handlers never throw, trace or keep a password longer than needed.
#ifndef VELRUN_NETWORK_AUTH_HANDLER_H_
#define VELRUN_NETWORK_AUTH_HANDLER_H_

#include <cstdint>
#include <memory>

#include "common/types.h"
#include "network/pipe.h"

namespace Network {

constexpr uint16_t kAuthLogon = 0;
constexpr uint16_t kAuthNtlm = 1;
constexpr uint16_t kAuthNegotiate = 2;
constexpr uint16_t kAuthNtlmOffered = 8;
constexpr uint16_t kAuthNegotiateOffered = 16;
constexpr uint16_t kAuthNone = 32;
constexpr uint16_t kAuthPipeToken = 64;
constexpr uint16_t kAuthAnonymous = 0xFFFF;

// Answers of Step.
constexpr uint32_t kStepFinished = 0;
constexpr uint32_t kStepContinue = 1;
constexpr uint32_t kStepFailed = 2;

// The largest NTLM or Negotiate token a handler produces or accepts.
constexpr uint32_t kGssMaxTokenSize = 12288;

class ClientAuthHandler {
 public:
  virtual ~ClientAuthHandler() = default;
  // The output capacity a step needs.
  virtual uint32_t GetMaxTokenSize() = 0;
  // `*output_length`: in the capacity of `output`, out the length of the token written.
  virtual uint32_t Step(const uint8_t* input, uint32_t input_length, uint8_t* output, uint32_t* output_length) = 0;
};

class ServerAuthHandler : public ClientAuthHandler {
 public:
  // Makes the calling thread act as the authenticated client; false before the exchange finished.
  virtual bool Impersonate() = 0;
  // Makes the calling thread act as the process again.
  virtual bool RevertToSelf() = 0;
};

class ClientAuthProvider {
 public:
  virtual ~ClientAuthProvider() = default;
  virtual uint16_t GetSupportedMethods() = 0;
  // `target` names the service as "class/host" (NTLM and Negotiate); `user` may carry a domain as
  // "domain\name" or "name@domain".
  virtual std::unique_ptr<ClientAuthHandler> CreateHandler(uint16_t method, const Common::WString& target,
                                                           const Common::WString& user,
                                                           const Common::WString& password) = 0;
};

class ServerAuthProvider {
 public:
  virtual ~ServerAuthProvider() = default;
  virtual uint16_t GetSupportedMethods() = 0;
  // `peer`: the process at the other end of the local connection that carries the exchange, as the
  // kernel recorded it (method 64 fails without it).
  virtual std::unique_ptr<ServerAuthHandler> CreateHandler(uint16_t method, const PeerIdentity* peer = nullptr) = 0;
};

// The process-wide providers.
ClientAuthProvider& GetClientAuthProvider();
ServerAuthProvider& GetServerAuthProvider();

}  // namespace Network

#endif  // VELRUN_NETWORK_AUTH_HANDLER_H_
