#include "network/gss_auth_handler.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <string.h>

#include <cstring>
#include <string>

#include "common/text.h"
#include "network/auth_identity.h"

namespace Network {
namespace {

gss_OID_desc g_ntlm_oid = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};
gss_OID_desc g_spnego_oid = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

gss_OID MechanismOf(uint16_t method) {
  if (method == kAuthNtlm || method == kAuthNtlmOffered) return &g_ntlm_oid;
  if (method == kAuthNegotiate || method == kAuthNegotiateOffered) return &g_spnego_oid;
  return GSS_C_NO_OID;
}

// Wipes a text that held a secret before its memory is released.
void Wipe(std::string& text) {
  if (!text.empty()) explicit_bzero(&text[0], text.size());
  text.clear();
}

// Copies a token out; false when it does not fit.
bool CopyToken(const gss_buffer_desc& token, uint8_t* output, uint32_t* output_length) {
  if (output_length == nullptr || token.length > *output_length || (token.length > 0 && output == nullptr))
    return false;
  if (token.length > 0) std::memcpy(output, token.value, token.length);
  *output_length = static_cast<uint32_t>(token.length);
  return true;
}

// A user "name@domain" as "domain\name"; one with a backslash stays as it is.
std::string NtlmUserName(const Common::WString& user) {
  std::string text = Common::ToUtf8(user);
  if (text.find('\\') != std::string::npos) return text;
  const size_t at = text.rfind('@');
  if (at == std::string::npos) return text;
  return text.substr(at + 1) + "\\" + text.substr(0, at);
}

class GssClientHandler : public ClientAuthHandler {
 public:
  GssClientHandler(gss_OID mechanism, const Common::WString& target, const Common::WString& user,
                   const Common::WString& password)
      : mechanism_(mechanism) {
    OM_uint32 minor = 0;
    // "class/host" names the service class@host.
    std::string service = Common::ToUtf8(target);
    const size_t slash = service.find('/');
    if (slash != std::string::npos) service[slash] = '@';
    if (!service.empty()) {
      gss_buffer_desc text{service.size(), &service[0]};
      if (GSS_ERROR(gss_import_name(&minor, &text, GSS_C_NT_HOSTBASED_SERVICE, &target_))) target_ = GSS_C_NO_NAME;
    }
    gss_OID_set_desc mechanisms{1, mechanism_};
    if (user.empty()) {
      acquired_ = !GSS_ERROR(gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechanisms, GSS_C_INITIATE,
                                              &credentials_, nullptr, nullptr));
      return;
    }
    std::string name = NtlmUserName(user);
    std::string secret = Common::ToUtf8(password);
    gss_buffer_desc name_text{name.size(), &name[0]};
    gss_name_t principal = GSS_C_NO_NAME;
    if (!GSS_ERROR(gss_import_name(&minor, &name_text, GSS_C_NT_USER_NAME, &principal))) {
      gss_buffer_desc secret_text{secret.size(), secret.empty() ? nullptr : &secret[0]};
      acquired_ = !GSS_ERROR(gss_acquire_cred_with_password(&minor, principal, &secret_text, GSS_C_INDEFINITE,
                                                            &mechanisms, GSS_C_INITIATE, &credentials_, nullptr,
                                                            nullptr));
      gss_release_name(&minor, &principal);
    }
    Wipe(secret);
  }

  ~GssClientHandler() override {
    OM_uint32 minor = 0;
    if (context_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
    if (acquired_) gss_release_cred(&minor, &credentials_);
    if (target_ != GSS_C_NO_NAME) gss_release_name(&minor, &target_);
  }

  uint32_t GetMaxTokenSize() override { return kGssMaxTokenSize; }

  uint32_t Step(const uint8_t* input, uint32_t input_length, uint8_t* output, uint32_t* output_length) override {
    if (!acquired_ || finished_ || input_length > kGssMaxTokenSize) return kStepFailed;
    OM_uint32 minor = 0;
    gss_buffer_desc in{input == nullptr ? 0 : input_length, const_cast<uint8_t*>(input)};
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    const OM_uint32 major =
        gss_init_sec_context(&minor, credentials_, &context_, target_, mechanism_, GSS_C_DELEG_FLAG, 0,
                             GSS_C_NO_CHANNEL_BINDINGS, &in, nullptr, &out, nullptr, nullptr);
    const bool copied = !GSS_ERROR(major) && CopyToken(out, output, output_length);
    gss_release_buffer(&minor, &out);
    if (!copied) return kStepFailed;
    if ((major & GSS_S_CONTINUE_NEEDED) != 0) return kStepContinue;
    finished_ = true;
    return kStepFinished;
  }

 private:
  gss_OID mechanism_;
  gss_name_t target_ = GSS_C_NO_NAME;
  gss_cred_id_t credentials_ = GSS_C_NO_CREDENTIAL;
  bool acquired_ = false;
  gss_ctx_id_t context_ = GSS_C_NO_CONTEXT;
  bool finished_ = false;
};

class GssServerHandler : public IdentityServerHandler {
 public:
  explicit GssServerHandler(gss_OID mechanism) : mechanism_(mechanism) {
    OM_uint32 minor = 0;
    gss_OID_set_desc mechanisms{1, mechanism_};
    acquired_ = !GSS_ERROR(gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechanisms, GSS_C_ACCEPT,
                                            &credentials_, nullptr, nullptr));
  }

  ~GssServerHandler() override {
    OM_uint32 minor = 0;
    if (context_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
    if (acquired_) gss_release_cred(&minor, &credentials_);
  }

  uint32_t GetMaxTokenSize() override { return kGssMaxTokenSize; }

  uint32_t Step(const uint8_t* input, uint32_t input_length, uint8_t* output, uint32_t* output_length) override {
    if (!acquired_ || identity_ != nullptr || input == nullptr || input_length == 0 ||
        input_length > kGssMaxTokenSize)
      return kStepFailed;
    OM_uint32 minor = 0;
    gss_buffer_desc in{input_length, const_cast<uint8_t*>(input)};
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    gss_name_t source = GSS_C_NO_NAME;
    const OM_uint32 major = gss_accept_sec_context(&minor, &context_, credentials_, &in, GSS_C_NO_CHANNEL_BINDINGS,
                                                   &source, nullptr, &out, nullptr, nullptr, nullptr);
    const bool copied = !GSS_ERROR(major) && CopyToken(out, output, output_length);
    gss_release_buffer(&minor, &out);
    uint32_t answer = kStepFailed;
    if (copied && (major & GSS_S_CONTINUE_NEEDED) != 0) {
      answer = kStepContinue;
    } else if (copied) {
      gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
      if (source != GSS_C_NO_NAME && !GSS_ERROR(gss_display_name(&minor, source, &name, nullptr))) {
        std::string account(static_cast<const char*>(name.value), name.length);
        while (!account.empty() && account.back() == '\0') account.pop_back();
        identity_ = IdentityOfAccount(account);
        answer = kStepFinished;
      }
      gss_release_buffer(&minor, &name);
    }
    if (source != GSS_C_NO_NAME) gss_release_name(&minor, &source);
    return answer;
  }

 private:
  gss_OID mechanism_;
  gss_cred_id_t credentials_ = GSS_C_NO_CREDENTIAL;
  bool acquired_ = false;
  gss_ctx_id_t context_ = GSS_C_NO_CONTEXT;
};

}  // namespace

uint16_t GssSupportedMethods() {
  static const uint16_t methods = [] {
    OM_uint32 minor = 0;
    gss_OID_set available = GSS_C_NO_OID_SET;
    uint16_t found = 0;
    if (GSS_ERROR(gss_indicate_mechs(&minor, &available))) return found;
    int present = 0;
    if (!GSS_ERROR(gss_test_oid_set_member(&minor, &g_ntlm_oid, available, &present)) && present)
      found |= kAuthNtlm | kAuthNtlmOffered;
    present = 0;
    // Negotiate stands on NTLM here: without it SPNEGO would offer Kerberos alone.
    if ((found & kAuthNtlm) != 0 && !GSS_ERROR(gss_test_oid_set_member(&minor, &g_spnego_oid, available, &present)) &&
        present)
      found |= kAuthNegotiate | kAuthNegotiateOffered;
    gss_release_oid_set(&minor, &available);
    return found;
  }();
  return methods;
}

bool IsGssMethod(uint16_t method) { return MechanismOf(method) != GSS_C_NO_OID; }

std::unique_ptr<ClientAuthHandler> CreateGssClientHandler(uint16_t method, const Common::WString& target,
                                                          const Common::WString& user,
                                                          const Common::WString& password) {
  return std::make_unique<GssClientHandler>(MechanismOf(method), target, user, password);
}

std::unique_ptr<ServerAuthHandler> CreateGssServerHandler(uint16_t method) {
  return std::make_unique<GssServerHandler>(MechanismOf(method));
}

}  // namespace Network
