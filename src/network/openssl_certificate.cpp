#include "network/openssl_certificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/trace.h"
#include "network/certificate_store.h"

namespace Network {
namespace {

const char* Text(Common::Msg::Id id) { return Common::MessageCatalogue::Narrow(id); }

constexpr uint32_t kFileTag = Common::FileTag("network/openssl_certificate.cpp");

constexpr int32_t kTraceWarning = 3;
constexpr size_t kNameBuffer = 256;
constexpr size_t kTextBuffer = 1024;
constexpr size_t kErrorBuffer = 120;
constexpr int kKeyBits = 2048;
constexpr int kAttempts = 100;

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// The OpenSSL error text of a failed call: never empty, even when OpenSSL queued nothing.
Common::Error OpenSslFailure(Common::LineTag tag, const char* prefix) {
  Common::Error error = CollectOpenSslErrors(prefix);
  if (error.IsEmpty()) {
    error = Common::Error::CreateWithAnsiText(tag, kErrorOpenSsl, (std::string(prefix) + ": \n").c_str());
  }
  return error;
}

void TraceOpenSslWarning(Common::LineTag tag, const char* prefix) {
  Common::TraceError(kTraceWarning, OpenSslFailure(tag, prefix));
}

BioPtr NewMemoryBio(Common::LineTag tag) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) throw Common::Error::CreateWithAnsiText(tag, kErrorCertGeneric, Text(Common::Msg::CertMemoryBio));
  return bio;
}

void TakeBioData(Common::LineTag tag, BIO* bio, Bytes& out) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  if (size <= 0) throw Common::Error::CreateWithAnsiText(tag, kErrorCertGeneric, Text(Common::Msg::CertBioData));
  out.assign(data, data + size);
}

Common::WString NameText(const X509_NAME* name) {
  char buffer[kNameBuffer];
  if (name == nullptr || X509_NAME_oneline(name, buffer, sizeof buffer) == nullptr) return {};
  return Common::WidenBytes(buffer);
}

Bytes DerOfKey(EVP_PKEY* key) {
  const int size = i2d_PrivateKey(key, nullptr);
  if (size <= 0) return {};
  Bytes der(static_cast<size_t>(size));
  unsigned char* p = der.data();
  if (i2d_PrivateKey(key, &p) != size) return {};
  return der;
}

Bytes Sha1Of(X509* certificate) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (X509_digest(certificate, EVP_sha1(), out.data(), &size) != 1) {
    throw Common::Error::Create(VELRUN_TAG(1), kErrorCertThumbprint);
  }
  out.resize(size);
  return out;
}

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int Digits(const unsigned char* p, size_t n) {
  int value = 0;
  for (size_t i = 0; i < n; ++i) value = value * 10 + (p[i] - '0');
  return value;
}

bool AllDigits(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
  }
  return true;
}

// The machine's current offset of local time from UTC, in milliseconds.
int64_t LocalOffsetMs() {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return static_cast<int64_t>(local.tm_gmtoff) * 1000;
}

class X509ChainOfTrust : public CertIterator<CertificateObject> {
 public:
  explicit X509ChainOfTrust(const std::vector<X509Ptr>& chain) {
    for (const X509Ptr& x : chain) {
      X509Ptr copy(X509_dup(x.get()));
      if (!copy) throw Common::Error::Create(VELRUN_TAG(2), kErrorCertDuplicate);
      list_.push_back(std::move(copy));
    }
  }
  void Next() override {
    if (position_ < list_.size()) ++position_;
    current_.reset();
  }
  bool IsValid() const override { return position_ < list_.size(); }
  const CertificateObject* Get() const override { return Current(); }
  CertificateObject* Get() override { return Current(); }

 private:
  CertificateObjectImpl* Current() const {
    if (!IsValid()) return nullptr;
    if (!current_) {
      X509Ptr copy(X509_dup(list_[position_].get()));
      if (!copy) throw Common::Error::Create(VELRUN_TAG(3), kErrorCertDuplicate);
      current_ = std::make_unique<CertificateObjectImpl>(std::move(copy), nullptr, nullptr, X509_V_OK);
    }
    return current_.get();
  }

  std::vector<X509Ptr> list_;
  size_t position_ = 0;
  mutable std::unique_ptr<CertificateObjectImpl> current_;
};

struct ReqDeleter {
  void operator()(X509_REQ* r) const { X509_REQ_free(r); }
};

class CertificateRequestImpl : public CertificateRequest {
 public:
  CertificateRequestImpl() : request_(X509_REQ_new()) {
    if (!request_) throw OpenSslFailure(VELRUN_TAG(4), Text(Common::Msg::CertRequestSerialize));
  }

  void Serialize(Bytes& out, uint32_t format) const override {
    if (format == kSerializeDer) {
      const int size = i2d_X509_REQ(request_.get(), nullptr);
      if (size <= 0) {
        throw Common::Error::Create(VELRUN_TAG(5), kErrorCertSerialize)
            .SetCause(OpenSslFailure(VELRUN_TAG(6), Text(Common::Msg::CertRequestSerialize)));
      }
      out.resize(static_cast<size_t>(size));
      unsigned char* p = out.data();
      if (i2d_X509_REQ(request_.get(), &p) <= 0) {
        throw Common::Error::Create(VELRUN_TAG(7), kErrorCertSerialize)
            .SetCause(OpenSslFailure(VELRUN_TAG(8), Text(Common::Msg::CertRequestSerialize)));
      }
      return;
    }
    if (format != kSerializePem) throw Common::Error::Create(VELRUN_TAG(9), kErrorCertSerialize);
    BioPtr bio = NewMemoryBio(VELRUN_TAG(10));
    if (PEM_write_bio_X509_REQ(bio.get(), request_.get()) <= 0) {
      throw Common::Error::Create(VELRUN_TAG(11), kErrorCertSerialize);
    }
    TakeBioData(VELRUN_TAG(12), bio.get(), out);
  }

  void SetVersion(uint32_t version) override { X509_REQ_set_version(request_.get(), version); }

  void AddSubjectEntry(const std::string& name, const std::string& value) override {
    const int nid = OBJ_txt2nid(name.c_str());
    if (nid == NID_undef) throw OpenSslFailure(VELRUN_TAG(13), Text(Common::Msg::CertRequestNid));
    X509_NAME_ENTRY* entry = X509_NAME_ENTRY_create_by_NID(
        nullptr, nid, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
    if (entry == nullptr) throw OpenSslFailure(VELRUN_TAG(14), Text(Common::Msg::CertRequestEntry));
    const int added = X509_NAME_add_entry(X509_REQ_get_subject_name(request_.get()), entry, -1, 0);
    X509_NAME_ENTRY_free(entry);
    if (added != 1) throw OpenSslFailure(VELRUN_TAG(15), Text(Common::Msg::CertRequestAddEntry));
  }

  void SetPublicKey(const KeyData& blob) override {
    Common::Error error;
    PkeyPtr key = ReadKeyData(blob, true, error);
    if (error) throw error;
    if (!key || X509_REQ_set_pubkey(request_.get(), key.get()) != 1) {
      throw OpenSslFailure(VELRUN_TAG(16), Text(Common::Msg::CertRequestPublicKey));
    }
  }

  void Sign(const KeyData& blob) override {
    Common::Error error;
    PkeyPtr key = ReadKeyData(blob, false, error);
    if (error) throw error;
    if (!key || X509_REQ_sign(request_.get(), key.get(), EVP_md5()) == 0) {
      throw OpenSslFailure(VELRUN_TAG(17), Text(Common::Msg::CertRequestSign));
    }
  }

 private:
  std::unique_ptr<X509_REQ, ReqDeleter> request_;
};

}  // namespace

Common::Error CollectOpenSslErrors(const char* prefix) {
  std::string text = std::string(prefix) + ": \n";
  bool any = false;
  for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
    char buffer[kErrorBuffer];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += buffer;
    text += '\n';
    any = true;
  }
  if (!any) return {};
  return Common::Error::CreateWithAnsiText(VELRUN_TAG(20), kErrorOpenSsl, text.c_str());
}

Common::WString ThumbprintText(const Bytes& sha1) {
  static const char kHex[] = "0123456789ABCDEF";
  Common::WString text;
  text.reserve(sha1.size() * 2);
  for (uint8_t b : sha1) {
    text.push_back(static_cast<Common::WChar>(kHex[b >> 4]));
    text.push_back(static_cast<Common::WChar>(kHex[b & 0xF]));
  }
  return text;
}

Common::WString CertificateThumbprintText(X509* certificate) { return ThumbprintText(Sha1Of(certificate)); }

int64_t ReadValidityTime(int type, const unsigned char* data, size_t length) {
  int year, month, day, hour, minute, second = 0;
  size_t used;
  if (type == V_ASN1_UTCTIME) {
    if (length < 10 || !AllDigits(data, 10)) throw Common::Error::Create(VELRUN_TAG(21), kErrorCertGeneric);
    year = 1900 + Digits(data, 2);
    if (year < 1950) year += 100;
    used = 2;
  } else if (type == V_ASN1_GENERALIZEDTIME) {
    if (length < 12 || !AllDigits(data, 12)) throw Common::Error::Create(VELRUN_TAG(22), kErrorCertGeneric);
    year = Digits(data, 4);
    used = 4;
  } else {
    throw Common::Error::Create(VELRUN_TAG(23), kErrorCertGeneric);
  }
  month = Digits(data + used, 2);
  if (month < 1 || month > 12) throw Common::Error::Create(VELRUN_TAG(24), kErrorCertGeneric);
  day = Digits(data + used + 2, 2);
  hour = Digits(data + used + 4, 2);
  minute = Digits(data + used + 6, 2);
  used += 8;
  if (length >= used + 2 && AllDigits(data + used, 2)) second = Digits(data + used, 2);
  int64_t ms = ((DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 24 + hour) * 60 +
                minute) * 60000 + static_cast<int64_t>(second) * 1000;
  if (data[length - 1] != 'Z') ms -= LocalOffsetMs();
  return ms;
}

bool GetCommonName(const std::string& name, std::string& out) {
  const size_t cn = name.find("CN=");
  if (cn == std::string::npos) return false;
  const size_t start = cn + 3;
  size_t end = name.find(',', start);
  if (end == std::string::npos) end = name.find('/', start);
  out = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return true;
}

PkeyPtr CopyPrivateKey(EVP_PKEY* key) {
  if (key == nullptr) return nullptr;
  const Bytes der = DerOfKey(key);
  if (der.empty()) return nullptr;
  const unsigned char* p = der.data();
  return PkeyPtr(d2i_PrivateKey(EVP_PKEY_get_base_id(key), nullptr, &p, static_cast<long>(der.size())));
}

X509Ptr ReadDerCertificate(const Bytes& der, Common::Error& error) {
  const unsigned char* p = der.data();
  X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!certificate) {
    error = OpenSslFailure(VELRUN_TAG(25), Text(Common::Msg::CertDerRestore));
    Common::TraceError(kTraceWarning, error);
  }
  return certificate;
}

PkeyPtr ReadKeyData(const KeyData& blob, bool is_public, Common::Error& error) {
  Bytes der;
  if (!blob.GetKey(der)) return nullptr;
  const int id = KeyTypeToPkeyId(blob.GetType());
  const unsigned char* p = der.data();
  const long size = static_cast<long>(der.size());
  PkeyPtr key(is_public ? d2i_PublicKey(id, nullptr, &p, size) : d2i_PrivateKey(id, nullptr, &p, size));
  if (!key) {
    error = OpenSslFailure(
        VELRUN_TAG(26), is_public ? Text(Common::Msg::CertPublicKeyRestore) : Text(Common::Msg::CertPrivateKeyRestore));
    Common::TraceError(kTraceWarning, error);
  }
  return key;
}

CertificateObjectImpl::CertificateObjectImpl(X509Ptr certificate, PkeyPtr key, const Uri* uri, int verify_result,
                                             CertificateOrigin origin)
    : certificate_(std::move(certificate)),
      key_(std::move(key)),
      verify_result_(verify_result),
      verified_(origin == CertificateOrigin::kFile),
      origin_(origin),
      uri_(uri != nullptr ? uri->Clone() : nullptr) {}

std::unique_ptr<CertificateObject> CertificateObjectImpl::Clone() const {
  X509Ptr copy(X509_dup(certificate_.get()));
  if (!copy) throw Common::Error::Create(VELRUN_TAG(30), kErrorCertDuplicate);
  return std::make_unique<CertificateObjectImpl>(std::move(copy), CopyPrivateKey(key_.get()), uri_.get(), X509_V_OK,
                                                 origin_);
}

Common::WString CertificateObjectImpl::GetName() const {
  const X509_NAME* subject = X509_get_subject_name(certificate_.get());
  Common::WString name = NameText(subject);
  if (!name.empty()) return name;
  for (const char* field : {"CN", "OU", "O", "E", "Email"}) {
    ASN1_OBJECT* object = OBJ_txt2obj(field, 0);
    if (object == nullptr) continue;
    char buffer[kTextBuffer];
    const int size = X509_NAME_get_text_by_OBJ(const_cast<X509_NAME*>(subject), object, buffer, sizeof buffer);
    ASN1_OBJECT_free(object);
    if (size >= 0) return Common::WidenBytes(buffer);
  }
  ERR_clear_error();
  return {};
}

int CertificateObjectImpl::VerifyResult() {
  if (!verified_) {
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    for (const X509Ptr& x : chain_) sk_X509_push(untrusted, x.get());
    verify_result_ = VerifyAgainstTrustedRoots(certificate_.get(), untrusted);
    sk_X509_free(untrusted);
    verified_ = true;
  }
  return verify_result_;
}

bool CertificateObjectImpl::IsTrusted() { return VerifyResult() == X509_V_OK; }

bool CertificateObjectImpl::IsSelfSigned() {
  return X509_check_issued(certificate_.get(), certificate_.get()) == X509_V_OK;
}

bool CertificateObjectImpl::IsTimeInvalid() {
  const int result = VerifyResult();
  return result == X509_V_ERR_CERT_NOT_YET_VALID || result == X509_V_ERR_CERT_HAS_EXPIRED;
}

std::unique_ptr<KeyData> CertificateObjectImpl::GetPrivateKey() const {
  if (!key_) throw Common::Error::Create(VELRUN_TAG(31), kErrorCertConvert);
  const Bytes der = DerOfKey(key_.get());
  if (der.empty()) throw Common::Error::Create(VELRUN_TAG(32), kErrorCertKeyEmpty);
  return CreateKeyData(der, PkeyIdToKeyType(EVP_PKEY_get_base_id(key_.get())));
}

Common::WString CertificateObjectImpl::GetUri() const {
  if (origin_ == CertificateOrigin::kStore) {
    if (!uri_) return {};
    return uri_->GetText() + u"#" + CertificateThumbprintText(certificate_.get());
  }
  if (!certificate_ || !uri_) throw Common::Error::Create(VELRUN_TAG(33), kErrorCertUri);
  return u"file:///" + uri_->GetPath() + u"#" + CertificateThumbprintText(certificate_.get());
}

void CertificateObjectImpl::Serialize(Bytes& out, uint32_t format) const {
  if (format == kSerializeDer) {
    const int size = i2d_X509(certificate_.get(), nullptr);
    if (size <= 0) {
      throw Common::Error::Create(VELRUN_TAG(34), kErrorCertSerialize)
          .SetCause(OpenSslFailure(VELRUN_TAG(35), Text(Common::Msg::CertSerializeSize)));
    }
    out.resize(static_cast<size_t>(size));
    unsigned char* p = out.data();
    if (i2d_X509(certificate_.get(), &p) <= 0) {
      throw Common::Error::Create(VELRUN_TAG(36), kErrorCertSerialize)
          .SetCause(OpenSslFailure(VELRUN_TAG(37), Text(Common::Msg::CertSerialize)));
    }
    return;
  }
  if (format != kSerializePem) throw Common::Error::Create(VELRUN_TAG(38), kErrorCertSerialize);
  BioPtr bio = NewMemoryBio(VELRUN_TAG(39));
  if (PEM_write_bio_X509(bio.get(), certificate_.get()) <= 0) {
    throw Common::Error::Create(VELRUN_TAG(40), kErrorCertSerialize);
  }
  if (key_ && PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) <= 0) {
    throw OpenSslFailure(VELRUN_TAG(41), Text(Common::Msg::CertDumpKey));
  }
  TakeBioData(VELRUN_TAG(42), bio.get(), out);
}

Common::WString CertificateObjectImpl::GetIssuer() const { return NameText(X509_get_issuer_name(certificate_.get())); }

Common::WString CertificateObjectImpl::GetSubject() const {
  return NameText(X509_get_subject_name(certificate_.get()));
}

void CertificateObjectImpl::GetValidity(int64_t& not_before, int64_t& not_after) const {
  const ASN1_TIME* before = X509_get0_notBefore(certificate_.get());
  const ASN1_TIME* after = X509_get0_notAfter(certificate_.get());
  if (before == nullptr || after == nullptr) throw Common::Error::Create(VELRUN_TAG(43), kErrorCertGeneric);
  not_before = ReadValidityTime(ASN1_STRING_type(before), ASN1_STRING_get0_data(before),
                                static_cast<size_t>(ASN1_STRING_length(before)));
  not_after = ReadValidityTime(ASN1_STRING_type(after), ASN1_STRING_get0_data(after),
                               static_cast<size_t>(ASN1_STRING_length(after)));
}

void CertificateObjectImpl::GetThumbprint(Bytes& out) const { out = Sha1Of(certificate_.get()); }

bool CertificateObjectImpl::GetExtensions(ExtensionPairs& out) const {
  const int count = X509_get_ext_count(certificate_.get());
  if (count <= 0) return false;
  for (int i = 0; i < count; ++i) {
    X509_EXTENSION* extension = X509_get_ext(certificate_.get(), i);
    if (extension == nullptr) continue;
    const char* name = OBJ_nid2sn(OBJ_obj2nid(X509_EXTENSION_get_object(extension)));
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(extension);
    const unsigned char* data = ASN1_STRING_get0_data(value);
    const size_t length = static_cast<size_t>(ASN1_STRING_length(value));
    // The first two bytes are the tag and length of an inner string; the value ends at a zero byte.
    std::string text;
    if (length > 2) {
      const unsigned char* begin = data + 2;
      const void* zero = std::memchr(begin, 0, length - 2);
      const size_t size = zero != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - begin)
                                          : length - 2;
      text.assign(reinterpret_cast<const char*>(begin), size);
    }
    out.emplace_back(name != nullptr ? name : "UNDEF", std::move(text));
  }
  return true;
}

std::unique_ptr<CertIterator<CertificateObject>> CertificateObjectImpl::GetChain() const {
  if (origin_ != CertificateOrigin::kStore) return std::make_unique<X509ChainOfTrust>(chain_);
  // A store certificate gives the chain verified against the trusted roots, itself first.
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  for (const X509Ptr& x : chain_) sk_X509_push(untrusted, x.get());
  std::vector<X509Ptr> built;
  VerifyAgainstTrustedRoots(certificate_.get(), untrusted, &built);
  sk_X509_free(untrusted);
  if (built.empty()) {
    throw Common::Error::CreateWithAnsiText(VELRUN_TAG(64), kErrorCertGeneric, Text(Common::Msg::CertChainEmpty));
  }
  return std::make_unique<X509ChainOfTrust>(built);
}

void CertificateObjectImpl::AddChainCertificate(const Bytes& der) {
  Common::Error error;
  X509Ptr certificate = ReadDerCertificate(der, error);
  if (error) throw error;
  chain_.push_back(std::move(certificate));
}

std::unique_ptr<CertificateObject> CreateWindowsCertificate(const Bytes& der) {
  const unsigned char* p = der.data();
  X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!certificate) {
    ERR_clear_error();
    throw Common::Error::Create(VELRUN_TAG(50), kErrorCertNotDer);
  }
  return std::make_unique<CertificateObjectImpl>(std::move(certificate), nullptr, nullptr, X509_V_OK,
                                                 CertificateOrigin::kStore);
}

std::unique_ptr<CertificateObject> CreateCertificateWithKey(const Bytes& der, const KeyData& private_key) {
  Common::Error error;
  X509Ptr certificate = ReadDerCertificate(der, error);
  if (error) throw error;
  PkeyPtr key = ReadKeyData(private_key, false, error);
  if (error) throw error;
  return std::make_unique<CertificateObjectImpl>(std::move(certificate), std::move(key), nullptr, X509_V_OK);
}

Common::Error GenerateRsaKeyPair(std::unique_ptr<KeyData>& private_key, std::unique_ptr<KeyData>& public_key) {
  std::unique_ptr<BIGNUM, decltype(&BN_free)> exponent(BN_new(), &BN_free);
  if (!exponent || BN_set_bit(exponent.get(), 0) != 1 || BN_set_bit(exponent.get(), 1) != 1) {
    TraceOpenSslWarning(VELRUN_TAG(51), Text(Common::Msg::CertKeyExponent));
    return {};
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr),
                                                                        &EVP_PKEY_CTX_free);
    EVP_PKEY* generated = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), kKeyBits) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) <= 0 ||
        EVP_PKEY_keygen(context.get(), &generated) <= 0) {
      TraceOpenSslWarning(VELRUN_TAG(52), Text(Common::Msg::CertKeyGenerate));
      return {};
    }
    PkeyPtr key(generated);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> check(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                      &EVP_PKEY_CTX_free);
    const int valid = check ? EVP_PKEY_check(check.get()) : -1;
    if (valid == 0) continue;
    if (valid < 0) break;
    const Bytes private_der = DerOfKey(key.get());
    Bytes public_der;
    const int size = i2d_PublicKey(key.get(), nullptr);
    if (size > 0) {
      public_der.resize(static_cast<size_t>(size));
      unsigned char* p = public_der.data();
      if (i2d_PublicKey(key.get(), &p) != size) public_der.clear();
    }
    if (private_der.empty() || public_der.empty()) break;
    private_key = CreateKeyData(private_der, kKeyRsaPrivate);
    public_key = CreateKeyData(public_der, kKeyRsa);
    return {};
  }
  ERR_clear_error();
  return {};
}

std::unique_ptr<CertificateRequest> BuildCertificateRequest(const ExtensionPairs& subject) {
  auto request = std::make_unique<CertificateRequestImpl>();
  request->SetVersion(3);
  for (const auto& pair : subject) request->AddSubjectEntry(pair.first, pair.second);
  return request;
}

std::unique_ptr<CertificateRequest> CreateCertificateRequest(const KeyData& public_key, const KeyData& private_key,
                                                             const ExtensionPairs& subject) {
  std::unique_ptr<CertificateRequest> request = BuildCertificateRequest(subject);
  request->SetPublicKey(public_key);
  request->Sign(private_key);
  return request;
}

namespace {

// Steps of making the self-signed certificate; false on failure.
bool MakeSelfSigned(X509* certificate, EVP_PKEY* key, const std::string& common_name, uint32_t days,
                    const ExtensionPairs& extensions) {
  if (X509_set_version(certificate, 2) != 1) return false;
  if (ASN1_INTEGER_set(X509_get_serialNumber(certificate), 0) != 1) return false;
  if (X509_gmtime_adj(X509_getm_notBefore(certificate), -86400) == nullptr) return false;
  if (X509_gmtime_adj(X509_getm_notAfter(certificate), static_cast<long>(days) * 86400) == nullptr) return false;
  if (X509_set_pubkey(certificate, key) != 1) return false;
  X509_NAME* subject = X509_get_subject_name(certificate);
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) != 1) {
    return false;
  }
  if (X509_set_issuer_name(certificate, subject) != 1) return false;
  if (!extensions.empty()) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    for (const auto& pair : extensions) {
      X509_EXTENSION* extension = X509V3_EXT_conf(nullptr, &context, pair.first.c_str(), pair.second.c_str());
      if (extension == nullptr) {
        TraceOpenSslWarning(VELRUN_TAG(60), Text(Common::Msg::CertExtensionCreate));
        continue;
      }
      if (X509_add_ext(certificate, extension, -1) != 1) {
        TraceOpenSslWarning(VELRUN_TAG(61), Text(Common::Msg::CertExtensionAdd));
      }
      X509_EXTENSION_free(extension);
    }
  }
  return X509_sign(certificate, key, EVP_sha256()) != 0;
}

}  // namespace

std::unique_ptr<CertificateObject> CreateSelfSignedCertificate(std::FILE* file, const Uri* uri,
                                                               const Common::WString& common_name, uint32_t days,
                                                               const ExtensionPairs& extensions) {
  if (file == nullptr || uri == nullptr) throw Common::Error::Create(VELRUN_TAG(62), kErrorCertUri);
  std::string name;
  for (Common::WChar c : common_name) name.push_back(static_cast<char>(c & 0xFF));
  PkeyPtr key(EVP_RSA_gen(kKeyBits));
  X509Ptr certificate(X509_new());
  if (!key || !certificate || !MakeSelfSigned(certificate.get(), key.get(), name, days, extensions)) {
    ERR_clear_error();
    throw Common::Error::Create(VELRUN_TAG(63), kErrorCertSelfSigned);
  }
  PEM_ASN1_write(reinterpret_cast<i2d_of_void*>(i2d_PrivateKey), PEM_STRING_RSA, file, key.get(), nullptr, nullptr, 0,
                 nullptr, nullptr);
  PEM_write_X509(file, certificate.get());
  return std::make_unique<CertificateObjectImpl>(std::move(certificate), std::move(key), uri, X509_V_OK);
}

}  // namespace Network
