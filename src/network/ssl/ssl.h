// The TLS client: a Network::StreamSocket that runs TLS (1.2 or later unless a settings record
// opts out) over another stream with OpenSSL, presents an own certificate when its settings ask,
// and checks the server's certificate chain against the trusted roots (every location's Root
// store and the system's CAs) and its leaf through the settings' check.
#ifndef VELRUN_NETWORK_SSL_SSL_H_
#define VELRUN_NETWORK_SSL_SSL_H_

#include <cstdint>
#include <memory>
#include <string>

#include "common/types.h"
#include "network/certificate.h"
#include "network/stream_socket.h"

namespace Network {

// Error codes of the TLS layer (besides 0x30002, 0x303F3 and 0x303FC of the certificate layer).
constexpr uint32_t kErrorSslConnect = 0x30412;
constexpr uint32_t kErrorSslCertificate = 0x3041B;
constexpr uint32_t kErrorSslPrivateKey = 0x3041C;
constexpr uint32_t kErrorSslKeyMismatch = 0x3041D;

// Certificate modes of SSLClientSettings.
constexpr uint32_t kCertificateModeNone = 0;      // no own certificate
constexpr uint32_t kCertificateModeDisabled = 1;  // refused, except for a client without certificate
constexpr uint32_t kCertificateModeVerify = 2;    // a client verifies the server; a server presents its own
constexpr uint32_t kCertificateModeMutual = 3;    // present an own certificate and verify the peer

// Cipher modes of SSLClientSettings.
constexpr uint32_t kCipherModeDefault = 0;    // OpenSSL's default list
constexpr uint32_t kCipherModeAnonymous = 1;  // anonymous Diffie-Hellman; only with AllowUnverifiedServer
constexpr uint32_t kCipherModeAes = 2;
constexpr uint32_t kCipherModeDheRsa = 3;

// Roles and method selectors of a TLS stream.
constexpr uint16_t kSslRoleClient = 0;
constexpr uint16_t kSslRoleServer = 1;
constexpr uint32_t kSslMethodCurrent = 0;
constexpr uint32_t kSslMethodTls10 = 1;  // TLS 1.0 alone when AllowUnverifiedServer is set, else as 0

// States of a CertificateCheckRecord.
constexpr uint32_t kCheckStateVerified = 1;       // the chain verification accepted the certificate
constexpr uint32_t kCheckStateUnverified = 3;     // it did not; result and depth say why
constexpr uint32_t kCheckStateHostMismatch = 4;   // set by the host-name check

// What a certificate check is told about one certificate of the peer's chain.
struct CertificateCheckRecord {
  Common::WString host_name;
  uint32_t component = 0;
  int32_t verification_result = 0;  // OpenSSL's X509_V_ERR_*; -1 for a verified certificate
  int32_t depth = 0;                // 0 for the peer's own certificate
  uint32_t state = 0;
};

// Decides about the certificates of a peer's chain.
class CheckCertificateCallback {
 public:
  virtual ~CheckCertificateCallback() = default;
  virtual bool Check(CertificateObject& certificate, CertificateCheckRecord& record) = 0;
  // True: also asked about certificates above the peer's own that the chain verification accepted.
  virtual bool AppliesWhenUnverified() { return false; }
  // The host name the check expects, for the text of a refusal; empty when it checks none.
  virtual Common::WString ExpectedHost() const { return Common::WString(); }
};

// Accepts a certificate issued for the expected host: its DNS subject alternative names, else its
// common name, as OpenSSL's host check matches them (an IP address against its IP names). A
// mismatch sets the record's state to 4. A name match alone never accepts a certificate whose
// chain did not verify (state 3).
class CheckCertificateAgainstHostname : public CheckCertificateCallback {
 public:
  explicit CheckCertificateAgainstHostname(const Common::WString& host_name) : host_name_(host_name) {}
  bool Check(CertificateObject& certificate, CertificateCheckRecord& record) override;
  Common::WString ExpectedHost() const override;

  // Whether `certificate` was issued for `host_name`.
  static bool MatchesHostname(const CertificateObject& certificate, const Common::WString& host_name);

 private:
  Common::WString host_name_;
};

// Copied into each TLS stream.
struct SSLClientSettings {
  uint32_t certificate_mode = kCertificateModeNone;
  std::shared_ptr<CheckCertificateCallback> certificate_check;
  // URI text of the own certificate (a store, a PKCS #12, DER or PEM file).
  Common::WString certificate_name;
  // The own certificate when given directly; takes precedence over the name.
  std::shared_ptr<CertificateObject> registered_certificate;
  uint32_t cipher_mode = kCipherModeDefault;
  // Non-zero: AES-256 suites before AES-128.
  uint32_t cipher_preference = 0;
  // The one opt-in to weaker connections (the registry value of that name): a client that does not
  // verify the server in certificate mode 0, anonymous suites for cipher mode 1, protocol versions
  // from TLS 1.0 and OpenSSL's security level 0. Off by default. A client that verifies its server
  // still refuses one that sends no certificate, and cipher modes 2 and 3 never offer anonymous or
  // null suites.
  bool AllowUnverifiedServer = false;
};

// A TLS stream. Besides the stream contract: one thread may receive while another sends; the
// stream serializes its OpenSSL calls and never holds that lock while it waits for the carrier.
class SSLClient : public StreamSocket {
 public:
  // Releases the TLS state and runs the handshake again over the same carrier (no other call may run).
  // Throws as CreateSSLClient.
  virtual void Restart() = 0;
};

// Runs the client handshake over `carrier` (owned; destroyed with the client or on failure).
// Throws 0x303F3 for a certificate mode that does not fit or an own certificate that cannot be
// found, 0x3041B-0x3041D when the own certificate or key cannot be used, 0x30412 when the
// handshake fails (the OpenSSL errors as causes).
std::unique_ptr<SSLClient> CreateSSLClient(const SSLClientSettings& settings, std::unique_ptr<StreamSocket> carrier);

// The server side of the same stream (for test peers): presents the settings' own certificate
// (certificate mode 2 or 3) and runs the accept handshake.
std::unique_ptr<SSLClient> CreateSSLServer(const SSLClientSettings& settings, std::unique_ptr<StreamSocket> carrier);

// The OpenSSL cipher list of a cipher mode and preference; empty: OpenSSL's default list.
// Anonymous and null suites are excluded, but for cipher mode 1 with `allow_unverified`.
std::string CipherListFor(uint32_t cipher_mode, uint32_t cipher_preference, bool allow_unverified);

}  // namespace Network

#endif  // VELRUN_NETWORK_SSL_SSL_H_
