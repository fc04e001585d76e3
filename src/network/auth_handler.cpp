#include "network/auth_handler.h"

#include <string.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "network/auth_identity.h"
#include "network/gss_auth_handler.h"
#include "windows/logon.h"
#include "windows/token.h"

namespace Network {
namespace {

constexpr uint32_t kPipeTokenSize = 8;
constexpr uint32_t kNoHandle = 0xFFFFFFFF;
constexpr uint32_t kTokenQuery = 0x0008;
constexpr uint32_t kTokenImpersonate = 0x0004;
constexpr uint32_t kTokenDuplicate = 0x0002;

void Wipe(std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
  bytes.clear();
  bytes.shrink_to_fit();
}

void AppendUtf16(std::vector<uint8_t>& out, const Common::WString& text) {
  for (Common::WChar c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

void PutU32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetU32(const uint8_t* in) {
  return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

// Methods 0 (the logon token: user and password as UTF-16, each ending in a 0 unit, given out once)
// and 32, and any method without a handler of its own (whose steps fail).
class LogonClientHandler : public ClientAuthHandler {
 public:
  LogonClientHandler(uint16_t method, const Common::WString& user, const Common::WString& password)
      : method_(method) {
    if (method_ != kAuthLogon) return;
    AppendUtf16(token_, user);
    AppendUtf16(token_, password);
  }
  ~LogonClientHandler() override { Wipe(token_); }

  uint32_t GetMaxTokenSize() override { return static_cast<uint32_t>(token_.size()); }

  uint32_t Step(const uint8_t*, uint32_t, uint8_t* output, uint32_t* output_length) override {
    if (method_ == kAuthNone) return kStepFinished;
    if (method_ != kAuthLogon || token_.empty() || output == nullptr || output_length == nullptr ||
        *output_length < token_.size())
      return kStepFailed;
    std::memcpy(output, token_.data(), token_.size());
    *output_length = static_cast<uint32_t>(token_.size());
    Wipe(token_);
    return kStepFinished;
  }

 private:
  uint16_t method_;
  std::vector<uint8_t> token_;
};

// Methods 0, 32 and 0xFFFF on the server; any other method fails.
class LogonServerHandler : public IdentityServerHandler {
 public:
  explicit LogonServerHandler(uint16_t method) : method_(method) {}

  uint32_t GetMaxTokenSize() override { return 0; }

  uint32_t Step(const uint8_t* input, uint32_t input_length, uint8_t*, uint32_t* output_length) override {
    if (method_ == kAuthNone || method_ == kAuthAnonymous) return kStepFinished;
    if (method_ != kAuthLogon || input == nullptr || input_length < 2 || input_length % 2 != 0 ||
        input[input_length - 1] != 0 || input[input_length - 2] != 0)
      return kStepFailed;
    std::vector<Common::WChar> units(input_length / 2);
    for (size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<Common::WChar>(input[2 * i] | input[2 * i + 1] << 8);
    const Common::WChar* user = units.data();
    const size_t user_length = std::char_traits<Common::WChar>::length(user);
    const Common::WChar* password = user_length + 1 < units.size() ? user + user_length + 1 : user + user_length;
    Common::WString domain;
    Common::WString name(user, user_length);
    const size_t slash = name.rfind(u'\\');
    if (slash != Common::WString::npos) {
      domain = name.substr(0, slash);
      name = name.substr(slash + 1);
    }
    Windows::TokenHandle token = nullptr;
    const bool logged_on = Windows::LogonUserW(name.c_str(), slash == Common::WString::npos ? nullptr : domain.c_str(),
                                               password, Windows::LOGON32_LOGON_INTERACTIVE,
                                               Windows::LOGON32_PROVIDER_DEFAULT, &token);
    explicit_bzero(units.data(), units.size() * sizeof(Common::WChar));
    if (!logged_on) return kStepFailed;
    identity_ = Windows::TokenIdentity(token);
    Windows::CloseToken(token);
    if (identity_ == nullptr) return kStepFailed;
    if (output_length != nullptr) *output_length = 0;
    return kStepFinished;
  }

  bool Impersonate() override {
    if (method_ == kAuthNone) return true;
    if (method_ == kAuthAnonymous && identity_ == nullptr) identity_ = NobodyIdentity("nobody");
    return IdentityServerHandler::Impersonate();
  }

  bool RevertToSelf() override { return method_ == kAuthNone || IdentityServerHandler::RevertToSelf(); }

 private:
  uint16_t method_;
};

// Method 64: tells the server this process's id; the server trusts only the kernel's record of
// the peer for who it is.
class PipeClientHandler : public ClientAuthHandler {
 public:
  PipeClientHandler() : token_(Windows::OpenEffectiveToken(kTokenQuery | kTokenImpersonate | kTokenDuplicate, true)) {}
  ~PipeClientHandler() override {
    if (HasToken()) Windows::CloseToken(token_);
  }

  uint32_t GetMaxTokenSize() override { return kPipeTokenSize; }

  uint32_t Step(const uint8_t*, uint32_t, uint8_t* output, uint32_t* output_length) override {
    if (!HasToken() || output == nullptr || output_length == nullptr || *output_length < kPipeTokenSize)
      return kStepFailed;
    PutU32(output, static_cast<uint32_t>(::getpid()));
    PutU32(output + 4, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(token_)));
    *output_length = kPipeTokenSize;
    return kStepFinished;
  }

 private:
  bool HasToken() const { return token_ != nullptr && token_ != Windows::InvalidToken(); }

  Windows::TokenHandle token_;
};

class PipeServerHandler : public IdentityServerHandler {
 public:
  explicit PipeServerHandler(const PeerIdentity* peer) : has_peer_(peer != nullptr) {
    if (peer != nullptr) peer_ = *peer;
  }

  uint32_t GetMaxTokenSize() override { return 1; }

  uint32_t Step(const uint8_t* input, uint32_t input_length, uint8_t*, uint32_t* output_length) override {
    if (input == nullptr || input_length != kPipeTokenSize) return kStepFailed;
    if (output_length != nullptr) *output_length = 0;
    const uint32_t pid = GetU32(input);
    const uint32_t handle = GetU32(input + 4);
    if (!has_peer_ || pid == 0 || handle == kNoHandle || pid != static_cast<uint32_t>(peer_.pid)) return kStepFailed;
    identity_ = IdentityOfUser(peer_.uid, peer_.gid);
    return kStepFinished;
  }

 private:
  bool has_peer_;
  PeerIdentity peer_{};
};

class ClientProvider : public ClientAuthProvider {
 public:
  uint16_t GetSupportedMethods() override { return kAuthPipeToken | GssSupportedMethods(); }

  std::unique_ptr<ClientAuthHandler> CreateHandler(uint16_t method, const Common::WString& target,
                                                   const Common::WString& user,
                                                   const Common::WString& password) override {
    if (method == kAuthPipeToken) return std::make_unique<PipeClientHandler>();
    if (IsGssMethod(method)) return CreateGssClientHandler(method, target, user, password);
    return std::make_unique<LogonClientHandler>(method, user, password);
  }
};

class ServerProvider : public ServerAuthProvider {
 public:
  // The logon that would prove NTLM's and Negotiate's plain codes is not offered: only 8 and 16.
  uint16_t GetSupportedMethods() override {
    return GetClientAuthProvider().GetSupportedMethods() & ~(kAuthNtlm | kAuthNegotiate);
  }

  std::unique_ptr<ServerAuthHandler> CreateHandler(uint16_t method, const PeerIdentity* peer) override {
    if (method == kAuthPipeToken) return std::make_unique<PipeServerHandler>(peer);
    if (IsGssMethod(method)) return CreateGssServerHandler(method);
    return std::make_unique<LogonServerHandler>(method);
  }
};

}  // namespace

ClientAuthProvider& GetClientAuthProvider() {
  static ClientProvider provider;
  return provider;
}

ServerAuthProvider& GetServerAuthProvider() {
  static ServerProvider provider;
  return provider;
}

}  // namespace Network
