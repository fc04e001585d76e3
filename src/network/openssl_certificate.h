// Certificates, keys and certificate requests over OpenSSL: the certificate object that PEM files,
// PKCS #12 files, directory stores and TLS peers give, RSA key pairs, requests, self-signed
// certificates and the conversions between DER, key blobs and OpenSSL structures.
#ifndef VELRUN_NETWORK_OPENSSL_CERTIFICATE_H_
#define VELRUN_NETWORK_OPENSSL_CERTIFICATE_H_

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "network/certificate.h"

namespace Network {

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// How a certificate answers IsTrusted and IsTimeInvalid, and which URI it gives.
enum class CertificateOrigin {
  // A file or a peer: the verification result it was given; URI "file:///<path>#<thumbprint>".
  kFile,
  // A directory store: verified once, on first need, against the Root stores and the system's
  // CAs; URI "<store URI>#<thumbprint>".
  kStore,
};

class CertificateObjectImpl : public CertificateObject {
 public:
  CertificateObjectImpl(X509Ptr certificate, PkeyPtr key, const Uri* uri, int verify_result,
                        CertificateOrigin origin = CertificateOrigin::kFile);

  std::unique_ptr<CertificateObject> Clone() const override;
  Common::WString GetName() const override;
  bool IsTrusted() override;
  bool IsSelfSigned() override;
  bool IsTimeInvalid() override;
  bool HasPrivateKey() const override { return key_ != nullptr; }
  std::unique_ptr<KeyData> GetPrivateKey() const override;
  Common::WString GetUri() const override;
  void Serialize(Bytes& out, uint32_t format) const override;
  Common::WString GetIssuer() const override;
  Common::WString GetSubject() const override;
  void GetValidity(int64_t& not_before, int64_t& not_after) const override;
  void GetThumbprint(Bytes& out) const override;
  bool GetExtensions(ExtensionPairs& out) const override;
  std::unique_ptr<CertIterator<CertificateObject>> GetChain() const override;
  void AddChainCertificate(const Bytes& der) override;
  // Adds a certificate of the chain without copying it (nothing here changes it).
  void AddChainCertificate(X509Ptr certificate) { chain_.push_back(std::move(certificate)); }

  X509* certificate() const { return certificate_.get(); }
  EVP_PKEY* key() const { return key_.get(); }

 private:
  int VerifyResult();

  X509Ptr certificate_;
  PkeyPtr key_;
  int verify_result_;
  bool verified_;
  CertificateOrigin origin_;
  std::vector<X509Ptr> chain_;
  std::unique_ptr<Uri> uri_;
};

// Takes over a list of certificates.
class CertIteratorImpl : public CertIterator<CertificateObject> {
 public:
  explicit CertIteratorImpl(std::vector<std::unique_ptr<CertificateObject>> list) : list_(std::move(list)) {}
  void Next() override {
    if (position_ < list_.size()) ++position_;
  }
  bool IsValid() const override { return position_ < list_.size(); }
  const CertificateObject* Get() const override { return IsValid() ? list_[position_].get() : nullptr; }
  CertificateObject* Get() override { return IsValid() ? list_[position_].get() : nullptr; }

 private:
  std::vector<std::unique_ptr<CertificateObject>> list_;
  size_t position_ = 0;
};

// An independent copy of a key (through its DER); none for a key that writes as no bytes.
PkeyPtr CopyPrivateKey(EVP_PKEY* key);

// Reads one DER certificate; the OpenSSL error text (0x30411) when the bytes are not one.
X509Ptr ReadDerCertificate(const Bytes& der, Common::Error& error);
// Reads the key of a blob as public or private; an empty blob gives none and no error.
PkeyPtr ReadKeyData(const KeyData& key, bool is_public, Common::Error& error);

std::unique_ptr<CertificateObject> CreateCertificateWithKey(const Bytes& der, const KeyData& private_key);

// Generates an RSA key pair; the outputs stay as they were when generation fails.
Common::Error GenerateRsaKeyPair(std::unique_ptr<KeyData>& private_key, std::unique_ptr<KeyData>& public_key);

std::unique_ptr<CertificateRequest> BuildCertificateRequest(const ExtensionPairs& subject);
std::unique_ptr<CertificateRequest> CreateCertificateRequest(const KeyData& public_key, const KeyData& private_key,
                                                             const ExtensionPairs& subject);

// A new 2048-bit RSA key and a SHA-256 certificate with subject and issuer CN=<common name>, valid
// from a day ago for `days` days; writes the key ("RSA PRIVATE KEY" block), then the certificate to
// `file`. 0x30406 without file or URI; 0x303F4 when the certificate cannot be made.
std::unique_ptr<CertificateObject> CreateSelfSignedCertificate(std::FILE* file, const Uri* uri,
                                                               const Common::WString& common_name, uint32_t days,
                                                               const ExtensionPairs& extensions);

// The text after the first "CN=" up to the next "," or else the next "/"; false when absent.
bool GetCommonName(const std::string& name, std::string& out);

// 0x30411 with `prefix` and the errors of the thread's OpenSSL queue; empty when the queue was empty.
Common::Error CollectOpenSslErrors(const char* prefix);

// An X.509 time (UTCTime 23, GeneralizedTime 24) as milliseconds since 1970 UTC; 0x30002 when it
// is of another type, too short, not digits or has no valid month.
int64_t ReadValidityTime(int type, const unsigned char* data, size_t length);

// The 40 upper-case hexadecimal digits of the SHA-1 of `certificate`.
Common::WString CertificateThumbprintText(X509* certificate);

}  // namespace Network

#endif  // VELRUN_NETWORK_OPENSSL_CERTIFICATE_H_
