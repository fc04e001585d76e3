// Test fixture: P-256 keys and X.509 certificates made on the fly (a test root, leaves it signs,
// self-signed ones) and a temporary certificate root (VELRUN_CERT_DIR) whose LM Root store trusts
// the test root. Nothing here checks errors beyond what a test would notice anyway.
#ifndef VELRUN_TESTS_SUPPORT_TEST_CERTIFICATES_H_
#define VELRUN_TESTS_SUPPORT_TEST_CERTIFICATES_H_

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "network/openssl_certificate.h"

namespace velrun_test {

using NameEntries = std::vector<std::pair<std::string, std::string>>;

inline Network::PkeyPtr MakeEcKey() {
  return Network::PkeyPtr(EVP_EC_gen("P-256"));
}

// A certificate for `key` with `subject`, signed by `issuer_key` (itself when null), valid from a
// day ago for a year. `dns` becomes its one DNS alternative name when not empty.
inline Network::X509Ptr MakeCertificate(EVP_PKEY* key, const NameEntries& subject, X509* issuer,
                                        EVP_PKEY* issuer_key, bool ca, const std::string& dns = std::string()) {
  static long serial = 1;
  Network::X509Ptr certificate(X509_new());
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -86400);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 365L * 86400);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  for (const auto& entry : subject)
    X509_NAME_add_entry_by_txt(name, entry.first.c_str(), MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(entry.second.c_str()), -1, -1, 0);
  X509_set_issuer_name(certificate.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(certificate.get(), key);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer != nullptr ? issuer : certificate.get(), certificate.get(), nullptr, nullptr, 0);
  std::vector<std::pair<int, std::string>> extensions{{NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE"},
                                                      {NID_subject_key_identifier, "hash"}};
  if (ca) extensions.push_back({NID_key_usage, "critical,keyCertSign,cRLSign"});
  if (!dns.empty()) extensions.push_back({NID_subject_alt_name, "DNS:" + dns});
  for (const auto& e : extensions) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, e.first, e.second.c_str());
    X509_add_ext(certificate.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }
  X509_sign(certificate.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256());
  return certificate;
}

// What `write` writes to a memory BIO.
template <class Write>
std::string PemText(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(size));
  BIO_free(bio);
  return text;
}

inline std::string PemOf(X509* certificate) {
  return PemText([certificate](BIO* bio) { PEM_write_bio_X509(bio, certificate); });
}

inline std::string PemOf(EVP_PKEY* key) {
  return PemText([key](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

// A key with its certificate.
struct TestIdentity {
  Network::PkeyPtr key;
  Network::X509Ptr certificate;

  // The key block, then the certificate block.
  std::string Pem() const { return PemOf(key.get()) + PemOf(certificate.get()); }
  // A certificate object carrying the key.
  std::unique_ptr<Network::CertificateObject> Object() const {
    Network::X509Ptr copy(X509_dup(certificate.get()));
    Network::PkeyPtr key_copy = Network::CopyPrivateKey(key.get());
    return std::make_unique<Network::CertificateObjectImpl>(std::move(copy), std::move(key_copy), nullptr, 0);
  }
};

// A test root and the identities the TLS tests present, in a temporary VELRUN_CERT_DIR whose LM
// Root store holds the root (restored when destroyed).
class TestCertificates {
 public:
  TestCertificates() {
    char folder[] = "/tmp/velrun-certs-XXXXXX";
    folder_ = ::mkdtemp(folder) != nullptr ? folder : "";
    const char* previous = std::getenv("VELRUN_CERT_DIR");
    had_previous_ = previous != nullptr;
    if (had_previous_) previous_ = previous;
    ::setenv("VELRUN_CERT_DIR", folder_.c_str(), 1);
    root = Identity({{"CN", "velrun test root"}}, nullptr, true, "");
    std::filesystem::create_directories(folder_ + "/LM/Root");
    std::ofstream(folder_ + "/LM/Root/root.pem") << PemOf(root.certificate.get());
  }
  ~TestCertificates() {
    if (had_previous_)
      ::setenv("VELRUN_CERT_DIR", previous_.c_str(), 1);
    else
      ::unsetenv("VELRUN_CERT_DIR");
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // A key and certificate with `subject`, signed by `issuer` (self-signed when null).
  static TestIdentity Identity(const NameEntries& subject, const TestIdentity* issuer, bool ca,
                               const std::string& dns) {
    TestIdentity identity;
    identity.key = MakeEcKey();
    identity.certificate = MakeCertificate(identity.key.get(), subject,
                                           issuer != nullptr ? issuer->certificate.get() : nullptr,
                                           issuer != nullptr ? issuer->key.get() : nullptr, ca, dns);
    return identity;
  }
  // A leaf for `host` signed by the test root.
  TestIdentity Leaf(const std::string& host) const { return Identity({{"CN", host}}, &root, false, host); }

  // Writes `text` to a file of the folder; its path.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  const std::string& Folder() const { return folder_; }

  TestIdentity root;

 private:
  std::string folder_;
  std::string previous_;
  bool had_previous_ = false;
};

}  // namespace velrun_test

#endif  // VELRUN_TESTS_SUPPORT_TEST_CERTIFICATES_H_
