#include "network/encryption_negotiation.h"

#include <openssl/x509_vfy.h>

#include <memory>

#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "common/trace.h"
#include "network/agent_messages.h"
#include "network/computer_identifier.h"

namespace {

constexpr uint32_t kFileTag = Common::FileTag("network/encryption_negotiation.cpp");
constexpr int32_t kTraceDebug = 1;
constexpr int32_t kTraceWarning = 3;
constexpr int32_t kTraceErrorLevel = 4;
constexpr int32_t kNetworkModule = 3;

void TraceStep(Common::Msg::Id text) {
  Common::TraceMessage(kTraceDebug, kNetworkModule, 0, Common::MessageCatalogue::Wide(text));
}

Common::Error Refusal(Common::LineTag tag, Common::Msg::Id text) {
  return Common::Error::CreateWithText(tag, Network::kErrorSslConnect, Common::MessageCatalogue::Wide(text));
}

}  // namespace

uint16_t EncodeClientOptions(const EncryptionHalf& client) {
  uint16_t word = kOptionsCertificateValid;
  if (client.encryption == 1) word |= kOptionsEncryptionWhenPossible;
  if (client.encryption == 2) word |= kOptionsEncryptionRequired;
  if (client.trust_self_signed) word |= kOptionsTrustSelfSigned;
  if (client.certificate_authentication == 1) word |= kOptionsCertificateWhenPossible;
  if (client.certificate_authentication == 2) word |= kOptionsCertificateRequired;
  return word;
}

void DecodeServerOptions(uint16_t word, EncryptionHalf& server) {
  server.encryption = (word & kOptionsEncryptionRequired) != 0 ? 2 : (word & kOptionsEncryptionWhenPossible);
  server.trust_self_signed = (word & kOptionsTrustSelfSigned) != 0;
  if ((word & kOptionsCertificateValid) != 0)
    server.certificate_authentication = (word & kOptionsCertificateRequired) != 0 ? 2
                                        : (word & kOptionsCertificateWhenPossible) != 0 ? 1
                                                                                        : 0;
}

PolicyBasedCallback::PolicyBasedCallback(const EncryptionSettings& settings, const Common::WString& host_name,
                                         uint32_t component)
    : settings_(settings), host_name_(host_name), component_(component), host_check_(host_name) {}

void PolicyBasedCallback::Add(Network::CheckCertificateCallback* callback) {
  if (callback != nullptr) further_.push_back(callback);
}

bool PolicyBasedCallback::Check(Network::CertificateObject& certificate, Network::CertificateCheckRecord& record) {
  record.host_name = host_name_;
  record.component = component_;
  auto further = [&]() {
    if (record.state != Network::kCheckStateVerified && further_.empty()) return false;
    for (Network::CheckCertificateCallback* callback : further_) {
      if (record.state == Network::kCheckStateVerified && !callback->AppliesWhenUnverified()) continue;
      if (!callback->Check(certificate, record)) return false;
    }
    return true;
  };
  // Only the opt-in lets certificate authentication 0 accept a certificate unexamined.
  if (settings_.client.certificate_authentication == 0 && settings_.AllowUnverifiedServer) {
    record.state = Network::kCheckStateVerified;
    return further();
  }
  if (record.state != Network::kCheckStateVerified || record.depth == 0) {
    if (!Network::CheckCertificateAgainstHostname::MatchesHostname(certificate, host_name_)) {
      record.state = Network::kCheckStateHostMismatch;
      if (!further()) return false;
    }
  }
  if (record.verification_result == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
      record.verification_result == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN) {
    // Anyone can make a self-signed certificate for any name: trusting one is part of the opt-in.
    if (settings_.client.trust_self_signed && settings_.AllowUnverifiedServer) return true;
    record.state = Network::kCheckStateUnverified;
  }
  return further();
}

Network::SSLClientSettings ClientTlsSettings(const EncryptionSettings& settings, const Common::WString& host_name,
                                             uint32_t component, Network::CheckCertificateCallback* extra_check) {
  const EncryptionHalf& client = settings.client;
  if (client.trust_self_signed && !settings.AllowUnverifiedServer)
    Common::TraceAnsiMessage(kTraceWarning, kNetworkModule, 0,
                             "TrustSelfSigned is ignored: it acts only together with AllowUnverifiedServer.");
  Network::SSLClientSettings ssl;
  ssl.certificate_mode = Network::kCertificateModeNone;
  ssl.cipher_mode = Network::kCipherModeAnonymous;
  ssl.cipher_preference = settings.cipher_preference;
  ssl.AllowUnverifiedServer = settings.AllowUnverifiedServer;
  auto policy = std::make_shared<PolicyBasedCallback>(settings, host_name, component);
  policy->Add(extra_check);
  ssl.certificate_check = policy;
  if (client.certificate_authentication == 1) {
    ssl.certificate_mode = Network::kCertificateModeVerify;
    ssl.cipher_mode = Network::kCipherModeDheRsa;
  }
  if (client.certificate_authentication == 2) {
    ssl.certificate_mode = Network::kCertificateModeVerify;
    ssl.cipher_mode = Network::kCipherModeAes;
  }
  return ssl;
}

Common::Error ComputerIdentifierPrivateData::NegotiateEncryption(uint16_t component, bool certificate_logon,
                                                                 Network::CheckCertificateCallback* extra_check,
                                                                 Network::Connection& connection,
                                                                 Network::SSLClient*& tls,
                                                                 const Common::WString& host_name) {
  tls = nullptr;
  uint32_t flags;
  EncryptionSettings settings;
  {
    Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
    flags = peer_flags;
    settings = encryption;
    tls_for_logon_only = false;
  }
  const bool supported = (flags & kPeerSslOptions) != 0;
  const bool extended = (flags & kPeerEncryptionOptions) != 0;
  const EncryptionHalf& client = settings.client;

  if (!supported && client.encryption == 2) {
    Common::TraceMessage(kTraceErrorLevel, kNetworkModule, 0x30002,
                         Common::MessageCatalogue::Wide(Common::Msg::NetworkServerLacksEncryption));
    return Refusal(VELRUN_TAG(1), Common::Msg::NetworkClientRequiresEncryption);
  }
  if (certificate_logon && (!supported || !extended)) {
    Common::Error refusal = Refusal(VELRUN_TAG(2), Common::Msg::NetworkServerLacksEncryption);
    Common::TraceError(kTraceErrorLevel, refusal);
    return refusal;
  }
  if ((!supported || !extended) && client.encryption == 0) {
    TraceStep(Common::Msg::NetworkTraceNoEncryption);
    return Common::Error();
  }
  if (extended) {
    uint16_t word = EncodeClientOptions(client);
    if (certificate_logon) word |= kOptionsCertificateLogon;
    const std::vector<uint8_t> body = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
    std::vector<uint8_t> reply;
    uint16_t server_word = 0;
    if (SendAgentMessage(connection, kEncryptionOptions, body) &&
        ReceiveAgentMessage(connection, kEncryptionOptions, reply) &&
        ParseEncryptionOptionsReply(reply.data(), reply.size(), server_word)) {
      DecodeServerOptions(server_word, settings.server);
      Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
      encryption.server = settings.server;
    }
    const EncryptionHalf& server = settings.server;
    if (client.encryption == 0 && server.encryption == 2)
      return Refusal(VELRUN_TAG(3), Common::Msg::NetworkClientLacksEncryption);
    if (client.encryption == 2 && server.encryption == 0)
      return Refusal(VELRUN_TAG(4), Common::Msg::NetworkServerLacksEncryption);
    if (client.certificate_authentication == 0 && server.certificate_authentication == 2)
      return Refusal(VELRUN_TAG(5), Common::Msg::NetworkCertificateRequiredByServer);
    if (client.certificate_authentication == 2 && server.certificate_authentication == 0)
      return Refusal(VELRUN_TAG(6), Common::Msg::NetworkCertificateRequiredByClient);
    if (client.encryption == 0 && server.encryption == 1) {
      TraceStep(Common::Msg::NetworkTraceNoEncryption);
      return Common::Error();
    }
  }

  TraceStep(Common::Msg::NetworkTraceQuerySslOptions);
  const bool client_requires =
      client.certificate_authentication == 2 || (!extended && client.encryption == 2);
  std::vector<uint8_t> reply;
  uint8_t requires_encryption = 0;
  uint8_t can_start = 0;
  if (!SendAgentMessage(connection, kSslOptionsQuery, {static_cast<uint8_t>(client_requires ? 1 : 0)}) ||
      !ReceiveAgentMessage(connection, kSslOptionsQuery, reply) ||
      !ParseSslOptionsReply(reply.data(), reply.size(), requires_encryption, can_start)) {
    if (client.encryption == 2) return Refusal(VELRUN_TAG(7), Common::Msg::NetworkClientRequiresEncryption);
    return Common::Error();
  }
  TraceStep(requires_encryption != 0 ? Common::Msg::NetworkTraceServerRequires
                                     : Common::Msg::NetworkTraceServerSupports);
  if (can_start == 0) {
    TraceStep(Common::Msg::NetworkTraceServerCannotStart);
    if (certificate_logon) return Refusal(VELRUN_TAG(8), Common::Msg::NetworkServerLacksEncryption);
    if (client.certificate_authentication == 2) return Refusal(VELRUN_TAG(9), Common::Msg::NetworkNoServerCertificate);
    if (!extended && client.encryption == 2) return Refusal(VELRUN_TAG(10), Common::Msg::NetworkServerLacksEncryption);
  }

  bool logon_only = true;
  Network::SSLClientSettings ssl = ClientTlsSettings(settings, host_name, component, extra_check);
  if ((!extended || settings.server.encryption != 0) &&
      (client.encryption == 2 || (client.encryption == 1 && can_start != 0)))
    logon_only = false;
  if (certificate_logon) {
    ssl.certificate_mode = Network::kCertificateModeMutual;
    ssl.cipher_mode = Network::kCipherModeDefault;
    Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
    auto found = component_certificates.find(component);
    if (found != component_certificates.end()) ssl.registered_certificate = found->second;
  }
  {
    Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
    tls_for_logon_only = logon_only;
  }
  TraceStep(Common::Msg::NetworkTraceStartSsl);
  try {
    std::unique_ptr<Network::SSLClient> client_stream = Network::CreateSSLClient(ssl, connection.TakeStream());
    tls = client_stream.get();
    connection.SetStream(std::move(client_stream));
  } catch (const Common::Error& error) {
    return error;
  }
  return Common::Error();
}
