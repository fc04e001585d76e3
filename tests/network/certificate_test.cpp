#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/text.h"
#include "network/certificate.h"
#include "network/certificate_lookup.h"
#include "network/certificate_store.h"
#include "network/openssl_certificate.h"
#include "support/test_certificates.h"

namespace {

using Network::Bytes;
using Network::CreateUri;

// A fixed certificate: subject and issuer /C=DE/O=Org, Inc./CN=vector.example, an nsComment "hello".
constexpr char kVectorPem[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDbTCCAlWgAwIBAgIULW0Ic8UBwyYdRV9hMovqlXu9nLgwDQYJKoZIhvcNAQEL\n"
    "BQAwOjELMAkGA1UEBhMCREUxEjAQBgNVBAoMCU9yZywgSW5jLjEXMBUGA1UEAwwO\n"
    "dmVjdG9yLmV4YW1wbGUwIBcNMjYxMjE1MTY0NTIwWhgPMjEyNjExMjExNjQ1MjBa\n"
    "MDoxCzAJBgNVBAYTAkRFMRIwEAYDVQQKDAlPcmcsIEluYy4xFzAVBgNVBAMMDnZl\n"
    "Y3Rvci5leGFtcGxlMIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAwQo6\n"
    "pPMVQBhW3Q5HvErC4MU171L+osf9EMeTWOcVg81DDVdUu5iIdD6b0TkghyzdHg1i\n"
    "NZF6UaA7ra1FrUQz61Zzsa0VNOj7v8IvZMV0A8/pdLrCfZz7s47tEJVN5qWj/EjZ\n"
    "VlRMhbhW/0CUIZ+Hjs8jtl8ALAK6mcUFY/ifNvog6nTjHFj7K+i5NwxJVVi8REw5\n"
    "3UhNjXyl4r088vitMnGcoPZiBYG4HZp4HHtxj1Y45ngADLOu4SYapRxwE5cAe6SF\n"
    "K8wHvk90H+dj75Um/WfiVwqG945cYOMvkhNyIQIFlLJ6J7L9qYBzC9LlXPrIPFLB\n"
    "ZtybBS1jc2d5KkGZYwIDAQABo2kwZzAdBgNVHQ4EFgQU9WiWLmfgcvtLBQ8D8JRo\n"
    "2JC5KlQwHwYDVR0jBBgwFoAU9WiWLmfgcvtLBQ8D8JRo2JC5KlQwDwYDVR0TAQH/\n"
    "BAUwAwEB/zAUBglghkgBhvhCAQ0EBxYFaGVsbG8wDQYJKoZIhvcNAQELBQADggEB\n"
    "ACu1XpJpkntVaOBGFXrz0Ehqv+mjMpwB1IKTWmcotuGLNi0QymHG3vWoFkILg65u\n"
    "JrcFzmO2PJboHMdPHqGhj9QAc8xI9fN+PWgLEdsV0LpAZVw9WCkqcjXooWNQfP1L\n"
    "J/eoGq9qRxbQLZmajRiss6X74qeJnB8fPuvt7D0Va1XRLuHwp/Ti1Z1vk/toeweo\n"
    "/rqzB0QmAE/MGIqGt/6n2wd7qgd2/0iFO2HlfQQOoUGNMLkNXPQb/o9l5G4LAasH\n"
    "Shf3inRB++0WGFreBUf6Rass3jNKI6aVF+pZ9sF5RrgQh0hz2puAAAghCUC5esTd\n"
    "5M/l5EC7yN1rIpSswzLVfx8=\n"
    "-----END CERTIFICATE-----\n";
constexpr char kVectorThumbprint[] = "09727BBF907E4D3D6910D26042545C137459A0BC";

uint32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Common::Error& e) {
    return e.GetCode();
  }
  return 0;
}

Network::X509Ptr ReadPem(const std::string& text) {
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  Network::X509Ptr x(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return x;
}

Bytes DerOf(X509* x) {
  Bytes der(static_cast<size_t>(i2d_X509(x, nullptr)));
  unsigned char* p = der.data();
  i2d_X509(x, &p);
  return der;
}

std::unique_ptr<Network::CertificateObjectImpl> VectorCertificate() {
  return std::make_unique<Network::CertificateObjectImpl>(ReadPem(kVectorPem), nullptr, nullptr, X509_V_OK);
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A self-signed certificate with its key, made once per CN and kept for the whole run.
struct Made {
  std::string key_pem;
  std::string certificate_pem;
  std::string thumbprint;
};

const Made& MakeCertificate(const std::string& cn) {
  static std::map<std::string, Made> made;
  auto it = made.find(cn);
  if (it != made.end()) return it->second;
  std::FILE* file = std::tmpfile();
  auto uri = CreateUri(u"/tmp/made.pem");
  auto certificate = Network::CreateSelfSignedCertificate(file, uri.get(), Common::FromUtf8(cn), 30, {});
  std::rewind(file);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  const size_t split = text.find("-----BEGIN CERTIFICATE-----");
  Bytes sha1;
  certificate->GetThumbprint(sha1);
  Made m{text.substr(0, split), text.substr(split), Common::ToUtf8(Network::ThumbprintText(sha1))};
  return made.emplace(cn, m).first->second;
}

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/velrun_cert_XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  std::string Make(const std::string& relative) const {
    std::system(("mkdir -p '" + path_ + "/" + relative + "'").c_str());
    return path_ + "/" + relative;
  }

 private:
  std::string path_;
};

TEST(CertificateUri, ParsesTheTable) {
  struct Case {
    const char16_t* text;
    const char16_t* scheme;
    const char16_t* authority;
    const char16_t* path;
    const char16_t* query;
    const char16_t* fragment;
  } cases[] = {
      {u"store:///LM?My#0A1B", u"store", u"", u"LM", u"My", u"0A1B"},
      {u"file:///C:/certs/a.pem", u"file", u"", u"C:/certs/a.pem", u"", u""},
      {u"C:\\certs\\a.pfx", u"file", u"", u"C:\\certs\\a.pfx", u"", u""},
      {u"c:", u"file", u"", u"c:", u"", u""},
      {u"x:y", u"file", u"", u"x:y", u"", u""},
      {u"/etc/a.pem", u"file", u"", u"/etc/a.pem", u"", u""},
      {u"store://host", u"store", u"host", u"", u"", u""},
      {u"store:///LM?My#AB#CD", u"store", u"", u"LM", u"My", u"AB#CD"},
      {u"file://h/a/b#F", u"file", u"h", u"a/b", u"", u"F"},
  };
  for (const Case& c : cases) {
    auto uri = CreateUri(c.text);
    EXPECT_EQ(uri->GetScheme(), c.scheme) << Common::ToUtf8(c.text);
    EXPECT_EQ(uri->GetAuthority(), c.authority) << Common::ToUtf8(c.text);
    EXPECT_EQ(uri->GetPath(), c.path) << Common::ToUtf8(c.text);
    EXPECT_EQ(uri->GetQuery(), c.query) << Common::ToUtf8(c.text);
    EXPECT_EQ(uri->GetFragment(), c.fragment) << Common::ToUtf8(c.text);
    EXPECT_EQ(uri->GetText(), c.text);
    EXPECT_EQ(uri->Clone()->GetText(), c.text);
  }
  auto uri = CreateUri(u"store:///LM?My#AB#CD");
  uri->DropFragment();
  EXPECT_EQ(uri->GetText(), u"store:///LM?My");
  EXPECT_EQ(uri->GetFragment(), u"");

  try {
    CreateUri(u"ab:c");
    FAIL();
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), Network::kErrorCertUri);
    EXPECT_EQ(e.GetText(), u"ab:c");
  }
}

TEST(CertificateObject, VectorsOfNamesTimesAndThumbprint) {
  auto certificate = VectorCertificate();
  Bytes sha1;
  certificate->GetThumbprint(sha1);
  EXPECT_EQ(Common::ToUtf8(Network::ThumbprintText(sha1)), kVectorThumbprint);
  EXPECT_EQ(certificate->GetSubject(), u"/C=DE/O=Org, Inc./CN=vector.example");
  EXPECT_EQ(certificate->GetIssuer(), u"/C=DE/O=Org, Inc./CN=vector.example");
  EXPECT_EQ(certificate->GetName(), u"/C=DE/O=Org, Inc./CN=vector.example");
  int64_t before = 0, after = 0;
  certificate->GetValidity(before, after);
  EXPECT_EQ(before, 1797353120000);  // UTCTime 261215164520Z
  EXPECT_EQ(after, 4950953120000);   // GeneralizedTime 21261121164520Z
  EXPECT_TRUE(certificate->IsSelfSigned());
  EXPECT_TRUE(certificate->IsTrusted());
  EXPECT_FALSE(certificate->HasPrivateKey());
  EXPECT_EQ(CodeOf([&] { certificate->GetPrivateKey(); }), Network::kErrorCertConvert);
  EXPECT_EQ(CodeOf([&] { certificate->GetUri(); }), Network::kErrorCertUri);

  Network::ExtensionPairs pairs;
  ASSERT_TRUE(certificate->GetExtensions(pairs));
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[3], std::make_pair(std::string("nsComment"), std::string("hello")));

  Bytes der;
  certificate->Serialize(der, Network::kSerializeDer);
  EXPECT_EQ(Network::CreateWindowsCertificate(der)->GetUri(), u"");
  EXPECT_EQ(CodeOf([&] { certificate->Serialize(der, 2); }), Network::kErrorCertSerialize);
  Bytes pem;
  certificate->Serialize(pem, Network::kSerializePem);
  EXPECT_EQ(std::string(pem.begin(), pem.end()), kVectorPem);
}

TEST(CertificateObject, CommonNamesAndValidityTimes) {
  struct NameCase {
    const char* text;
    bool found;
    const char* name;
  } names[] = {
      {"/CN=host/O=Org, Inc.", true, "host/O=Org"}, {"CN=host, O=Org", true, "host"},
      {"/C=DE/CN=host/O=Org", true, "host"},        {"O=Org", false, ""},
      {"CN=", true, ""},                            {"cn=host", false, ""},
  };
  for (const NameCase& c : names) {
    std::string out = "unchanged";
    EXPECT_EQ(Network::GetCommonName(c.text, out), c.found) << c.text;
    EXPECT_EQ(out, c.found ? c.name : "unchanged") << c.text;
  }

  struct TimeCase {
    int type;
    const char* text;
    int64_t ms;  // -1: raises 0x30002
  } times[] = {
      {V_ASN1_UTCTIME, "491231235900Z", 2524607940000},
      {V_ASN1_UTCTIME, "5001010000Z", -631152000000},  // no seconds
      {V_ASN1_GENERALIZEDTIME, "19500101000000Z", -631152000000},
      {V_ASN1_UTCTIME, "49123123Z", -1},
      {V_ASN1_UTCTIME, "4912312359", 2524607940000 - 0},  // local time when the zone is UTC
      {V_ASN1_UTCTIME, "491331235900Z", -1},
      {V_ASN1_UTCTIME, "49x231235900Z", -1},
      {V_ASN1_GENERALIZEDTIME, "20491231235", -1},
      {V_ASN1_OCTET_STRING, "491231235900Z", -1},
  };
  ::setenv("TZ", "UTC", 1);
  tzset();
  for (const TimeCase& c : times) {
    const auto* data = reinterpret_cast<const unsigned char*>(c.text);
    if (c.ms == -1) {
      EXPECT_EQ(CodeOf([&] { Network::ReadValidityTime(c.type, data, std::strlen(c.text)); }),
                Network::kErrorCertGeneric)
          << c.text;
    } else {
      EXPECT_EQ(Network::ReadValidityTime(c.type, data, std::strlen(c.text)), c.ms) << c.text;
    }
  }
}

TEST(CertificateObject, ExtensionValuesAreReadWithinTheirLength) {
  Network::X509Ptr x = ReadPem(kVectorPem);
  while (X509_get_ext_count(x.get()) > 0) X509_EXTENSION_free(X509_delete_ext(x.get(), 0));
  for (const std::string& raw : {std::string("\x16", 1), std::string("\x16\x03" "abc", 5), std::string("\x04\x02" "a\0b", 5)}) {
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
    X509_EXTENSION* extension = X509_EXTENSION_create_by_NID(nullptr, NID_netscape_comment, 0, value);
    X509_add_ext(x.get(), extension, -1);
    X509_EXTENSION_free(extension);
    ASN1_OCTET_STRING_free(value);
  }
  Network::CertificateObjectImpl certificate(std::move(x), nullptr, nullptr, X509_V_OK);
  Network::ExtensionPairs pairs = {{"kept", "first"}};
  ASSERT_TRUE(certificate.GetExtensions(pairs));
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[0].first, "kept");
  EXPECT_EQ(pairs[1].second, "");
  EXPECT_EQ(pairs[2].second, "abc");
  EXPECT_EQ(pairs[3].second, "a");

  Network::X509Ptr bare = ReadPem(kVectorPem);
  while (X509_get_ext_count(bare.get()) > 0) X509_EXTENSION_free(X509_delete_ext(bare.get(), 0));
  Network::CertificateObjectImpl none(std::move(bare), nullptr, nullptr, X509_V_OK);
  Network::ExtensionPairs untouched = {{"a", "b"}};
  EXPECT_FALSE(none.GetExtensions(untouched));
  EXPECT_EQ(untouched.size(), 1u);
}

TEST(CertificateObject, SelfSignedHasStrongKeyAndDigestAndKeyBlockFirst) {
  const Made& made = MakeCertificate("myhost");
  EXPECT_EQ(made.key_pem.rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
  Network::X509Ptr x = ReadPem(made.certificate_pem);
  ASSERT_TRUE(x);
  EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(x.get())), 2048);
  EXPECT_EQ(X509_get_signature_nid(x.get()), NID_sha256WithRSAEncryption);
  Network::CertificateObjectImpl certificate(std::move(x), nullptr, nullptr, X509_V_OK);
  EXPECT_EQ(certificate.GetSubject(), u"/CN=myhost");
  EXPECT_EQ(certificate.GetIssuer(), u"/CN=myhost");
  EXPECT_TRUE(certificate.IsSelfSigned());
  int64_t before = 0, after = 0;
  certificate.GetValidity(before, after);
  EXPECT_EQ(after - before, 31LL * 86400 * 1000);
  EXPECT_EQ(CodeOf([] { Network::CreateSelfSignedCertificate(nullptr, nullptr, u"x", 1, {}); }),
            Network::kErrorCertUri);
}

TEST(CertificateObject, PemOfCertificateWithKeyAndClone) {
  const Made& made = MakeCertificate("myhost");
  BIO* bio = BIO_new_mem_buf(made.key_pem.data(), static_cast<int>(made.key_pem.size()));
  Network::PkeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  Network::CertificateObjectImpl certificate(ReadPem(made.certificate_pem), std::move(key), nullptr, 10);
  EXPECT_FALSE(certificate.IsTrusted());
  EXPECT_TRUE(certificate.IsTimeInvalid());
  Bytes pem;
  certificate.Serialize(pem, Network::kSerializePem);
  const std::string text(pem.begin(), pem.end());
  EXPECT_EQ(text.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  EXPECT_NE(text.find("PRIVATE KEY-----", text.find("-----END CERTIFICATE-----")), std::string::npos);

  auto clone = certificate.Clone();
  EXPECT_TRUE(clone->IsTrusted());
  EXPECT_TRUE(clone->HasPrivateKey());
  auto blob = clone->GetPrivateKey();
  EXPECT_EQ(blob->GetType(), Network::kKeyRsa);

  Bytes der;
  certificate.Serialize(der, Network::kSerializeDer);
  auto with_key = Network::CreateCertificateWithKey(der, *blob);
  EXPECT_TRUE(with_key->HasPrivateKey());
  EXPECT_EQ(CodeOf([&] { Network::CreateCertificateWithKey(Bytes{1, 2, 3}, *blob); }), Network::kErrorOpenSsl);
  EXPECT_EQ(CodeOf([&] { Network::CreateCertificateWithKey(der, *Network::CreateKeyData({1, 2}, 1)); }),
            Network::kErrorOpenSsl);
  EXPECT_EQ(CodeOf([] { Network::CreateWindowsCertificate(Bytes{0x30, 0x03, 1, 2, 3}); }), Network::kErrorCertNotDer);
  EXPECT_EQ(CodeOf([] { Network::KeyTypeToPkeyId(7); }), Network::kErrorCertKeyType);

  auto chain = certificate.GetChain();
  EXPECT_FALSE(chain->IsValid());
  certificate.AddChainCertificate(der);
  chain = certificate.GetChain();
  ASSERT_TRUE(chain->IsValid());
  EXPECT_EQ(chain->Get()->GetSubject(), u"/CN=myhost");
  chain->Next();
  EXPECT_FALSE(chain->IsValid());
  EXPECT_EQ(CodeOf([&] { certificate.AddChainCertificate(Bytes{5}); }), Network::kErrorOpenSsl);
}

TEST(CertificateRequest, KeyPairAndRequestMatch) {
  std::unique_ptr<Network::KeyData> private_key, public_key;
  EXPECT_TRUE(Network::GenerateRsaKeyPair(private_key, public_key).IsEmpty());
  ASSERT_TRUE(private_key && public_key);
  EXPECT_EQ(private_key->GetType(), Network::kKeyRsaPrivate);
  EXPECT_EQ(public_key->GetType(), Network::kKeyRsa);

  auto request = Network::CreateCertificateRequest(*public_key, *private_key, {{"C", "DE"}, {"CN", "host"}});
  Bytes der;
  request->Serialize(der, Network::kSerializeDer);
  const unsigned char* p = der.data();
  X509_REQ* parsed = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(X509_REQ_get_version(parsed), 3);
  char subject[256];
  X509_NAME_oneline(X509_REQ_get_subject_name(parsed), subject, sizeof subject);
  EXPECT_STREQ(subject, "/C=DE/CN=host");
  Bytes key_der;
  ASSERT_TRUE(private_key->GetKey(key_der));
  p = key_der.data();
  EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(key_der.size()));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(X509_REQ_get0_pubkey(parsed), key), 1);
  EXPECT_EQ(X509_REQ_verify(parsed, key), 1);
  EVP_PKEY_free(key);
  X509_REQ_free(parsed);

  Bytes pem;
  request->Serialize(pem, Network::kSerializePem);
  EXPECT_EQ(std::string(pem.begin(), pem.end()).rfind("-----BEGIN CERTIFICATE REQUEST-----", 0), 0u);
  EXPECT_EQ(CodeOf([&] { request->Serialize(pem, 2); }), Network::kErrorCertSerialize);
  try {
    Network::BuildCertificateRequest({{"NoSuchField", "x"}});
    FAIL();
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), Network::kErrorOpenSsl);
    EXPECT_EQ(Common::ToUtf8(e.GetText()).rfind("Failed finding NID for subjectName entry!", 0), 0u);
  }
}

class CertificateStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VELRUN_CERT_DIR", dir_.path().c_str(), 1);
    my_ = dir_.Make("LM/My");
    dir_.Make("LM/Empty");
    root_ = dir_.Make("CU/Root");
  }
  void TearDown() override { ::unsetenv("VELRUN_CERT_DIR"); }

  // Puts a made certificate into a store under `name`, with its key beside it when asked.
  void Put(const std::string& store, const std::string& name, const Made& made, bool with_key) {
    WriteFile(store + "/" + name + ".pem", made.certificate_pem);
    if (with_key) WriteFile(store + "/" + name + ".key", made.key_pem, 0600);
  }

  std::unique_ptr<Network::CertificateObject> Find(const std::string& text) {
    auto uri = CreateUri(Common::FromUtf8(text));
    return Network::FindCertificate(uri.get());
  }

  TempDir dir_;
  std::string my_, root_;
};

TEST_F(CertificateStoreTest, FindsByStoreUriAndThumbprint) {
  const Made& a = MakeCertificate("a.example");
  const Made& b = MakeCertificate("b.example");
  Put(my_, "1", a, true);
  Put(my_, "2", b, false);
  WriteFile(my_ + "/3.pem", "not a certificate");

  auto first = Find("store:///LM?My");
  EXPECT_EQ(first->GetSubject(), u"/CN=a.example");
  EXPECT_TRUE(first->HasPrivateKey());
  EXPECT_EQ(first->GetUri(), Common::FromUtf8("store:///LM?My#" + a.thumbprint));

  auto second = Find("store:///LM?My#" + b.thumbprint);
  EXPECT_EQ(second->GetSubject(), u"/CN=b.example");
  EXPECT_FALSE(second->HasPrivateKey());

  std::string lower = b.thumbprint;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(CodeOf([&] { Find("store:///LM?My#" + lower); }), Network::kErrorCertNotFound);
  EXPECT_EQ(CodeOf([&] { Find("store:///LM?Empty"); }), Network::kErrorCertNotFound);
  EXPECT_EQ(CodeOf([&] { Find("store:///lm?My"); }), Network::kErrorCertGeneric);
  EXPECT_EQ(CodeOf([&] { Find("store:///LM?Missing"); }), Network::kErrorCertStoreOpen);
  EXPECT_EQ(CodeOf([&] { Find("store:///LM?.."); }), Network::kErrorCertStoreOpen);
  EXPECT_EQ(CodeOf([&] { Find("store:///LM?My/../My"); }), Network::kErrorCertStoreOpen);
  EXPECT_EQ(CodeOf([&] { Find("http:///x"); }), Network::kErrorCertScheme);
  EXPECT_EQ(CodeOf([] { Network::FindCertificate(nullptr); }), Network::kErrorCertUri);
}

TEST_F(CertificateStoreTest, TrustComesFromTheRootStores) {
  const Made& a = MakeCertificate("a.example");
  Put(my_, "1", a, false);
  auto untrusted = Find("store:///LM?My");
  EXPECT_FALSE(untrusted->IsTrusted());
  EXPECT_FALSE(untrusted->IsTimeInvalid());
  EXPECT_TRUE(untrusted->IsSelfSigned());

  Put(root_, "a", a, false);
  auto trusted = Find("store:///LM?My");
  EXPECT_TRUE(trusted->IsTrusted());
  // Verified once per object: a later change of the roots does not reach it.
  ::unlink((root_ + "/a.pem").c_str());
  EXPECT_TRUE(trusted->IsTrusted());
}

TEST(CertificateStoreChain, GivesTheVerifiedChainItselfFirst) {
  velrun_test::TestCertificates certificates;
  const velrun_test::TestIdentity leaf = certificates.Leaf("leaf.example");
  const velrun_test::TestIdentity alone =
      velrun_test::TestCertificates::Identity({{"CN", "alone.example"}}, nullptr, false, "");
  std::filesystem::create_directories(certificates.Folder() + "/LM/My");
  certificates.Write("LM/My/1.pem", velrun_test::PemOf(leaf.certificate.get()));
  certificates.Write("LM/My/2.pem", velrun_test::PemOf(alone.certificate.get()));
  auto subjects = [](const std::string& text) {
    auto uri = CreateUri(Common::FromUtf8(text));
    std::vector<std::string> out;
    for (auto chain = Network::FindCertificate(uri.get())->GetChain(); chain->IsValid(); chain->Next())
      out.push_back(Common::ToUtf8(chain->Get()->GetSubject()));
    return out;
  };
  EXPECT_EQ(subjects("store:///LM?My#" + Common::ToUtf8(Network::CertificateThumbprintText(leaf.certificate.get()))),
            (std::vector<std::string>{"/CN=leaf.example", "/CN=velrun test root"}));
  // An untrusted certificate's chain ends where the verification stopped.
  EXPECT_EQ(subjects("store:///LM?My#" + Common::ToUtf8(Network::CertificateThumbprintText(alone.certificate.get()))),
            (std::vector<std::string>{"/CN=alone.example"}));
}

TEST_F(CertificateStoreTest, AddAndDeleteOnWritableAndReadOnlyStores) {
  const Made& a = MakeCertificate("a.example");
  auto uri = CreateUri(u"store:///LM?Empty#ignored");
  auto store = Network::OpenCertificateStore(*uri, false);
  EXPECT_EQ(store->GetName(), u"Empty");
  EXPECT_EQ(store->GetUri().GetText(), u"store:///LM?Empty");
  EXPECT_FALSE(store->ListCertificates()->IsValid());
  EXPECT_FALSE(store->ListFolders()->IsValid());
  EXPECT_EQ(store->AddCertificate({}), nullptr);

  Bytes der;
  VectorCertificate()->Serialize(der, Network::kSerializeDer);
  auto added = store->AddCertificate(der);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->GetUri(), u"");
  auto listed = store->Clone()->ListCertificates();
  ASSERT_TRUE(listed->IsValid());
  EXPECT_EQ(listed->Get()->GetUri(), Common::FromUtf8(std::string("store:///LM?Empty#") + kVectorThumbprint));
  EXPECT_EQ(CodeOf([&] { store->AddCertificate({1, 2, 3}); }), Network::kErrorCertNotDer);

  Bytes sha1;
  added->GetThumbprint(sha1);
  auto read_only = Network::OpenCertificateStore(*uri, true);
  EXPECT_FALSE(read_only->DeleteCertificate({}));
  EXPECT_EQ(CodeOf([&] { read_only->DeleteCertificate(sha1); }), Network::kErrorCertDelete);
  EXPECT_EQ(CodeOf([&] { read_only->AddCertificate(der); }), Network::kErrorCertAdd);

  EXPECT_FALSE(store->DeleteCertificate(Bytes(20, 0xAB)));
  EXPECT_TRUE(store->DeleteCertificate(sha1));
  EXPECT_FALSE(store->ListCertificates()->IsValid());
  (void)a;
}

// Links planted in a writable store, at the old temporary name and at the certificate's own name,
// are never written through: the store gets a regular file of its own and nothing else changes.
TEST_F(CertificateStoreTest, AddWritesThroughNoPlantedLink) {
  Bytes der;
  VectorCertificate()->Serialize(der, Network::kSerializeDer);
  const std::string store = dir_.path() + "/LM/Empty";
  const std::string name = std::string(kVectorThumbprint) + ".pem";
  for (const std::string& planted : {name + ".tmp", name}) {
    SCOPED_TRACE(planted);
    const std::string victim = dir_.path() + "/victim";
    WriteFile(victim, "precious");
    ASSERT_EQ(::symlink(victim.c_str(), (store + "/" + planted).c_str()), 0);
    auto uri = CreateUri(u"store:///LM?Empty");
    ASSERT_NE(Network::OpenCertificateStore(*uri, false)->AddCertificate(der), nullptr);
    EXPECT_EQ(ReadFile(victim), "precious");
    struct stat st {};
    ASSERT_EQ(::lstat((store + "/" + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Nothing but the certificate (and a link left where it was planted) is in the store.
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(store)) entries.push_back(entry.path().filename());
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> expected{name};
    if (planted != name) expected.push_back(planted);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected);
    for (const std::string& entry : entries) ::unlink((store + "/" + entry).c_str());
  }
}

TEST_F(CertificateStoreTest, FindsInPemPfxAndDerFiles) {
  const Made& a = MakeCertificate("a.example");
  const Made& b = MakeCertificate("b.example");
  const std::string files = dir_.Make("files");

  // Key block first, then the certificate.
  WriteFile(files + "/key_first.pem", a.key_pem + a.certificate_pem);
  auto found = Find("file://" + files + "/key_first.pem");
  EXPECT_EQ(found->GetSubject(), u"/CN=a.example");
  EXPECT_TRUE(found->HasPrivateKey());
  EXPECT_EQ(found->GetUri(), Common::FromUtf8("file://" + files + "/key_first.pem#" + a.thumbprint));
  EXPECT_EQ(Find(files + "/key_first.pem")->GetSubject(), u"/CN=a.example");

  WriteFile(files + "/two.pem", a.certificate_pem + b.certificate_pem);
  EXPECT_EQ(Find("file://" + files + "/two.pem#" + b.thumbprint)->GetSubject(), u"/CN=b.example");
  EXPECT_EQ(CodeOf([&] { Find("file://" + files + "/two.pem#" + b.thumbprint + "00"); }), Network::kErrorCertNotFound);
  EXPECT_EQ(CodeOf([&] { Find("file://" + files + "/missing.pem"); }), Network::kErrorCertNotFound);

  // PKCS #12 without and with a password.
  Network::X509Ptr x = ReadPem(a.certificate_pem);
  BIO* bio = BIO_new_mem_buf(a.key_pem.data(), static_cast<int>(a.key_pem.size()));
  Network::PkeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  for (const char* password : {static_cast<const char*>(nullptr), "secret"}) {
    PKCS12* p12 = PKCS12_create(password, "a", key.get(), x.get(), nullptr, 0, 0, 0, 0, 0);
    ASSERT_NE(p12, nullptr);
    unsigned char* out = nullptr;
    const int size = i2d_PKCS12(p12, &out);
    WriteFile(files + (password ? "/secret.pfx" : "/open.pfx"), std::string(reinterpret_cast<char*>(out), size));
    OPENSSL_free(out);
    PKCS12_free(p12);
  }
  auto from_pfx = Find("file://" + files + "/open.pfx");
  EXPECT_TRUE(from_pfx->HasPrivateKey());
  EXPECT_EQ(from_pfx->GetUri(), Common::FromUtf8("file://" + files + "/open.pfx#" + a.thumbprint));
  EXPECT_EQ(Find("file://" + files + "/open.pfx#" + a.thumbprint)->GetSubject(), u"/CN=a.example");
  EXPECT_EQ(CodeOf([&] { Find("file://" + files + "/secret.pfx"); }), Network::kErrorCertNotFound);

  // A DER file opens as a file store.
  const Bytes der = DerOf(x.get());
  WriteFile(files + "/a.der", std::string(der.begin(), der.end()));
  EXPECT_EQ(Find("file://" + files + "/a.der")->GetSubject(), u"/CN=a.example");
}

TEST_F(CertificateStoreTest, ScansDirectoriesOfPemFiles) {
  const Made& a = MakeCertificate("a.example");
  const Made& b = MakeCertificate("b.example");
  const std::string tree = dir_.Make("tree/sub");
  WriteFile(dir_.path() + "/tree/0.bin", std::string("\x00\x01\x02", 3));
  WriteFile(dir_.path() + "/tree/1.pem", a.certificate_pem);
  WriteFile(tree + "/2.pem", b.certificate_pem);
  WriteFile(tree + "/3.pem", "-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n");
  ::symlink((dir_.path() + "/tree").c_str(), (tree + "/loop").c_str());

  auto uri = CreateUri(Common::FromUtf8("file://" + dir_.path() + "/tree/"));
  auto all = Network::OpenCertificates(uri.get(), nullptr);
  std::vector<Common::WString> subjects;
  for (; all->IsValid(); all->Next()) subjects.push_back(all->Get()->GetSubject());
  EXPECT_EQ(subjects, (std::vector<Common::WString>{u"/CN=a.example", u"/CN=b.example"}));

  auto first = Find("file://" + dir_.path() + "/tree");
  EXPECT_EQ(first->GetUri(), Common::FromUtf8("file://" + dir_.path() + "/tree/1.pem#" + a.thumbprint));
  // A directory URI with a fragment names no file, so nothing matches it.
  EXPECT_EQ(CodeOf([&] { Find("file://" + dir_.path() + "/tree#" + a.thumbprint); }), Network::kErrorCertNotFound);
}

}  // namespace
