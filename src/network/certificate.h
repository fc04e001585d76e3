// Certificates as the transport sees them: the URI text that names a certificate or a store, one
// certificate, a store of certificates, an iterator over either, a key blob and a certificate
// request. The caller of an operation that returns a new object owns it. No object is shared
// between threads.
#ifndef VELRUN_NETWORK_CERTIFICATE_H_
#define VELRUN_NETWORK_CERTIFICATE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/types.h"

namespace Network {

// Error codes of the certificate layer.
constexpr uint32_t kErrorCertGeneric = 0x30002;
constexpr uint32_t kErrorCertStoreOpen = 0x303E9;
constexpr uint32_t kErrorCertScheme = 0x303EB;
constexpr uint32_t kErrorCertNotDer = 0x303EC;
constexpr uint32_t kErrorCertAdd = 0x303ED;
constexpr uint32_t kErrorCertDelete = 0x303EE;
constexpr uint32_t kErrorCertConvert = 0x303F0;
constexpr uint32_t kErrorCertChain = 0x303F1;
constexpr uint32_t kErrorCertThumbprint = 0x303F2;
constexpr uint32_t kErrorCertNotFound = 0x303F3;
constexpr uint32_t kErrorCertSelfSigned = 0x303F4;
constexpr uint32_t kErrorCertSerialize = 0x303F5;
constexpr uint32_t kErrorCertDuplicate = 0x303F6;
constexpr uint32_t kErrorCertOpenScheme = 0x303F8;
constexpr uint32_t kErrorCertKeyType = 0x303FC;
constexpr uint32_t kErrorCertKeyEmpty = 0x303FD;
constexpr uint32_t kErrorCertUri = 0x30406;
constexpr uint32_t kErrorOpenSsl = 0x30411;

using Bytes = std::vector<uint8_t>;
using ExtensionPairs = std::vector<std::pair<std::string, std::string>>;

// scheme "://" authority "/" path ["?" query] ["#" fragment]; a text whose first ":" is missing or
// its second character (C:\certs) is a file path.
class Uri {
 public:
  virtual ~Uri() = default;
  virtual const Common::WString& GetScheme() const = 0;
  virtual const Common::WString& GetAuthority() const = 0;
  virtual const Common::WString& GetPath() const = 0;
  virtual const Common::WString& GetQuery() const = 0;
  virtual const Common::WString& GetFragment() const = 0;
  virtual const Common::WString& GetText() const = 0;
  // Clears a non-empty fragment and cuts the text at its first "#".
  virtual void DropFragment() = 0;
  virtual std::unique_ptr<Uri> Clone() const = 0;
};

// Throws 0x30406 (the text as message) when a scheme is not followed by "//".
std::unique_ptr<Uri> CreateUri(const Common::WString& text);

// Key types of a blob: u32 type (little-endian), then the key's DER.
constexpr uint32_t kKeyRsa = 1;         // public keys from the generator; RSA private keys of certificates
constexpr uint32_t kKeyRsaPrivate = 2;  // private keys from the generator
constexpr uint32_t kKeyDsa = 3;
constexpr uint32_t kKeyDsaOther = 4;
constexpr uint32_t kKeyDh = 5;
constexpr uint32_t kKeyEc = 6;

class KeyData {
 public:
  virtual ~KeyData() = default;
  // The key's DER without the type word; false (nothing written) for an empty blob.
  virtual bool GetKey(Bytes& out) const = 0;
  virtual uint32_t GetType() const = 0;
  virtual void GetBlob(Bytes& out) const = 0;
};

// None for empty bytes.
std::unique_ptr<KeyData> CreateKeyData(const Bytes& key, uint32_t type);
std::unique_ptr<KeyData> KeyDataFromBlob(const Bytes& blob);
// OpenSSL's EVP_PKEY_* of a key type and back; 0x303FC for any other.
int KeyTypeToPkeyId(uint32_t type);
uint32_t PkeyIdToKeyType(int id);

template <class T>
class CertIterator {
 public:
  virtual ~CertIterator() = default;
  virtual void Next() = 0;
  virtual bool IsValid() const = 0;
  // The current element, owned by the iterator until the next Next().
  virtual const T* Get() const = 0;
  virtual T* Get() = 0;
};

constexpr uint32_t kSerializeDer = 0;
constexpr uint32_t kSerializePem = 1;

class CertificateObject {
 public:
  virtual ~CertificateObject() = default;
  virtual std::unique_ptr<CertificateObject> Clone() const = 0;
  virtual Common::WString GetName() const = 0;
  virtual bool IsTrusted() = 0;
  virtual bool IsSelfSigned() = 0;
  virtual bool IsTimeInvalid() = 0;
  virtual bool HasPrivateKey() const = 0;
  virtual std::unique_ptr<KeyData> GetPrivateKey() const = 0;
  virtual Common::WString GetUri() const = 0;
  // kSerializeDer: the DER; kSerializePem: the certificate block, then the key block when there is a key.
  virtual void Serialize(Bytes& out, uint32_t format) const = 0;
  virtual Common::WString GetIssuer() const = 0;
  virtual Common::WString GetSubject() const = 0;
  // Milliseconds since 1970-01-01 00:00 UTC.
  virtual void GetValidity(int64_t& not_before, int64_t& not_after) const = 0;
  // SHA-1 of the DER, 20 bytes.
  virtual void GetThumbprint(Bytes& out) const = 0;
  // Appends (short name, value) pairs; false when there are no extensions.
  virtual bool GetExtensions(ExtensionPairs& out) const = 0;
  virtual std::unique_ptr<CertIterator<CertificateObject>> GetChain() const = 0;
  virtual void AddChainCertificate(const Bytes& der) = 0;
};

class CertificateFolder {
 public:
  virtual ~CertificateFolder() = default;
  virtual std::unique_ptr<CertificateFolder> Clone() const = 0;
  virtual Common::WString GetName() const = 0;
  // Its fragment is always empty.
  virtual const Uri& GetUri() const = 0;
  virtual std::unique_ptr<CertIterator<CertificateFolder>> ListFolders() const = 0;
  virtual std::unique_ptr<CertIterator<CertificateObject>> ListCertificates() const = 0;
  // None for empty input.
  virtual std::unique_ptr<CertificateObject> AddCertificate(const Bytes& der) = 0;
  // True when a certificate with that SHA-1 thumbprint was deleted.
  virtual bool DeleteCertificate(const Bytes& sha1) = 0;
};

class CertificateRequest {
 public:
  virtual ~CertificateRequest() = default;
  virtual void Serialize(Bytes& out, uint32_t format) const = 0;
  virtual void SetVersion(uint32_t version) = 0;
  virtual void AddSubjectEntry(const std::string& name, const std::string& value) = 0;
  virtual void SetPublicKey(const KeyData& key) = 0;
  virtual void Sign(const KeyData& private_key) = 0;
};

// A certificate from DER bytes; 0x303EC when they are not one.
std::unique_ptr<CertificateObject> CreateWindowsCertificate(const Bytes& der);

// 40 upper-case hexadecimal digits.
Common::WString ThumbprintText(const Bytes& sha1);

}  // namespace Network

#endif  // VELRUN_NETWORK_CERTIFICATE_H_
