// The encryption policy of a connection: the options word of the encryption-options exchange and
// the certificate check that the TLS client runs with the negotiated settings.
#ifndef VELRUN_NETWORK_ENCRYPTION_NEGOTIATION_H_
#define VELRUN_NETWORK_ENCRYPTION_NEGOTIATION_H_

#include <cstdint>
#include <vector>

#include "common/types.h"
#include "network/browser_config.h"
#include "network/ssl/ssl.h"

// Bits of the options word.
constexpr uint16_t kOptionsEncryptionWhenPossible = 0x01;
constexpr uint16_t kOptionsEncryptionRequired = 0x02;
constexpr uint16_t kOptionsTrustSelfSigned = 0x04;
constexpr uint16_t kOptionsCertificateLogon = 0x08;
constexpr uint16_t kOptionsCertificateValid = 0x10;  // bits 5-6 carry the certificate authentication
constexpr uint16_t kOptionsCertificateWhenPossible = 0x20;
constexpr uint16_t kOptionsCertificateRequired = 0x40;

// The client's word from its half (bit 3 is the caller's); a value outside 0-2 leaves its bits clear.
uint16_t EncodeClientOptions(const EncryptionHalf& client);
// Replaces `server`'s encryption and trust, and its certificate authentication when bit 4 is set.
void DecodeServerOptions(uint16_t word, EncryptionHalf& server);

// The certificate check of a negotiated TLS connection: the host-name check, trust in self-signed
// certificates (TrustSelfSigned, only together with AllowUnverifiedServer) and any further checks.
// Without AllowUnverifiedServer, certificate authentication 0 checks as 1 does; with it, a
// certificate is accepted unexamined then.
class PolicyBasedCallback : public Network::CheckCertificateCallback {
 public:
  PolicyBasedCallback(const EncryptionSettings& settings, const Common::WString& host_name, uint32_t component);
  // A further check (not owned; null is ignored).
  void Add(Network::CheckCertificateCallback* callback);

  bool Check(Network::CertificateObject& certificate, Network::CertificateCheckRecord& record) override;
  bool AppliesWhenUnverified() override { return true; }
  Common::WString ExpectedHost() const override { return host_name_; }

 private:
  EncryptionSettings settings_;
  std::vector<Network::CheckCertificateCallback*> further_;
  Common::WString host_name_;
  uint32_t component_;
  Network::CheckCertificateAgainstHostname host_check_;
};

// The TLS client settings of a connect with `settings` (the client policy and, once announced, the
// server's): certificate authentication 0 runs cipher mode 1 without an own certificate mode, 1
// verifies with cipher mode 3, 2 verifies with cipher mode 2; the check is a PolicyBasedCallback for
// `host_name` with `extra_check` after it. What the server answers in the clear (whether it can
// start TLS) never enters here: it cannot turn a check off. TrustSelfSigned without
// AllowUnverifiedServer is ignored with a warning trace.
Network::SSLClientSettings ClientTlsSettings(const EncryptionSettings& settings, const Common::WString& host_name,
                                             uint32_t component, Network::CheckCertificateCallback* extra_check);

#endif  // VELRUN_NETWORK_ENCRYPTION_NEGOTIATION_H_
