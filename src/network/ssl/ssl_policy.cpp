#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "common/text.h"
#include "network/openssl_certificate.h"
#include "network/ssl/ssl.h"

namespace Network {
namespace {

struct CipherLists {
  uint32_t mode;
  const char* aes128_first;
  const char* aes256_first;
};

// The lists of the cipher modes as peers of this protocol know them.
constexpr CipherLists kCipherLists[] = {
    {kCipherModeAnonymous, "ADH-AES128-SHA:ADH-AES256-SHA", "ADH-AES256-SHA:ADH-AES128-SHA"},
    {kCipherModeAes, "AES128:AES256:!ADH:ALL", "AES256:AES128:!ADH:ALL"},
    {kCipherModeDheRsa, "DHE-RSA-AES128-SHA:DHE-RSA-AES256-SHA:ALL", "DHE-RSA-AES256-SHA:DHE-RSA-AES128-SHA:ALL"},
};

// Keeps suites without authentication or without encryption out of a list that ends in ALL.
constexpr char kAuthenticatedOnly[] = ":!aNULL:!eNULL";

}  // namespace

std::string CipherListFor(uint32_t cipher_mode, uint32_t cipher_preference, bool allow_unverified) {
  for (const CipherLists& lists : kCipherLists) {
    if (lists.mode != cipher_mode) continue;
    const std::string list = cipher_preference != 0 ? lists.aes256_first : lists.aes128_first;
    if (cipher_mode != kCipherModeAnonymous) return list + kAuthenticatedOnly;  // the opt-in changes nothing here
    // Only the opt-in gives the anonymous mode its suites; without it, OpenSSL's default list.
    return allow_unverified ? list : std::string();
  }
  return std::string();
}

namespace {

enum class NameMatch { kNoName, kMismatch, kMatch };

NameMatch MatchName(X509* x509, const Common::WString& host_name) {
  GENERAL_NAMES* alternatives =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x509, NID_subject_alt_name, nullptr, nullptr));
  const bool named =
      alternatives != nullptr || X509_NAME_get_index_by_NID(X509_get_subject_name(x509), NID_commonName, -1) >= 0;
  GENERAL_NAMES_free(alternatives);
  if (!named) return NameMatch::kNoName;
  const std::string host = Common::ToUtf8(host_name);
  // An address is matched against the certificate's IP names, a name against its DNS names (or
  // its common name when it has none), with a wildcard only as the whole left-most label.
  int matched = X509_check_ip_asc(x509, host.c_str(), 0);
  if (matched == -2)
    matched = X509_check_host(x509, host.data(), host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr);
  ERR_clear_error();
  return matched == 1 ? NameMatch::kMatch : NameMatch::kMismatch;
}

NameMatch MatchName(const CertificateObject& certificate, const Common::WString& host_name) {
  // Ours carry their X509; any other goes through its DER.
  if (const auto* own = dynamic_cast<const CertificateObjectImpl*>(&certificate)) {
    return MatchName(own->certificate(), host_name);
  }
  Bytes der;
  certificate.Serialize(der, kSerializeDer);
  const unsigned char* p = der.data();
  X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!x509) {
    ERR_clear_error();
    return NameMatch::kNoName;
  }
  return MatchName(x509.get(), host_name);
}

}  // namespace

bool CheckCertificateAgainstHostname::MatchesHostname(const CertificateObject& certificate,
                                                      const Common::WString& host_name) {
  return !host_name.empty() && MatchName(certificate, host_name) == NameMatch::kMatch;
}

bool CheckCertificateAgainstHostname::Check(CertificateObject& certificate, CertificateCheckRecord& record) {
  switch (MatchName(certificate, host_name_)) {
    case NameMatch::kNoName:
      return false;
    case NameMatch::kMismatch:
      record.state = kCheckStateHostMismatch;
      return false;
    case NameMatch::kMatch:
      break;
  }
  return !host_name_.empty() && record.state != kCheckStateUnverified;
}

Common::WString CheckCertificateAgainstHostname::ExpectedHost() const { return host_name_; }

}  // namespace Network
