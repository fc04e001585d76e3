// The TLS a connect starts, with the client policy read from the emulated registry, against hostile
// servers: what each policy refuses, and that each refusal says why.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/text.h"
#include "common/trace.h"
#include "network/browser_config.h"
#include "network/encryption_negotiation.h"
#include "network/interruptible_socket.h"
#include "network/network_error.h"
#include "network/ssl/ssl.h"
#include "network/ssl/ssl_socket.h"
#include "support/plain_tls_server.h"
#include "support/temp_registry.h"
#include "support/test_certificates.h"
#include "windows/registry.h"

namespace {

using velrun_test::TestCertificates;
using velrun_test::TestIdentity;

std::function<void(SSL_CTX*)> Presenting(const TestIdentity& identity, int only_version = 0) {
  return [&identity, only_version](SSL_CTX* context) {
    if (only_version != 0) {
      SSL_CTX_set_security_level(context, 0);
      SSL_CTX_set_min_proto_version(context, only_version);
      SSL_CTX_set_max_proto_version(context, only_version);
    }
    SSL_CTX_use_certificate(context, identity.certificate.get());
    SSL_CTX_use_PrivateKey(context, identity.key.get());
  };
}

// A leaf for `host` signed by `root` whose validity ended a day ago.
TestIdentity Expired(const TestIdentity& root, const std::string& host) {
  TestIdentity identity = TestCertificates::Identity({{"CN", host}}, &root, false, host);
  X509_gmtime_adj(X509_getm_notBefore(identity.certificate.get()), -30L * 86400);
  X509_gmtime_adj(X509_getm_notAfter(identity.certificate.get()), -86400);
  X509_sign(identity.certificate.get(), root.key.get(), EVP_sha256());
  return identity;
}

class Warnings : public Common::TraceLogic {
 public:
  void TraceMessage(int32_t, int32_t, int32_t, const Common::WChar* text) override {
    std::lock_guard<std::mutex> hold(mutex_);
    texts_.push_back(Common::ToUtf8(text));
  }
  void TraceMessageWithParameters(int32_t, int32_t, int32_t, const Common::WChar*, const Common::TraceParameter*,
                                  size_t) override {}
  void TraceError(int32_t, const Common::Error&) override {}
  bool Saw(const std::string& part) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const std::string& text : texts_)
      if (text.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

// A peer that reads the client's first bytes and closes: the handshake ends half way.
std::thread ClosingPeer(int fd) {
  return std::thread([fd] {
    char hello[64];
    (void)::read(fd, hello, sizeof hello);
    ::close(fd);
  });
}

class TlsPolicyTest : public velrun_test::TempRegistry {
 protected:
  void SetPolicy(const Common::WChar* name, uint32_t value) {
    ASSERT_TRUE(Windows::Registry(Windows::HkeyLocalMachine(), 1).WriteDword(kEncryptionClientPolicyKey, name, value));
  }

  // Connects as a connect with the registry's policy would, for `host`; the error, and the protocol
  // version reached.
  Common::Error Connect(const std::string& host, std::function<void(SSL_CTX*)> server, int* version) {
    EncryptionSettings settings;
    ReadEncryptionSettings(settings);
    const Network::SSLClientSettings tls = ClientTlsSettings(settings, Common::FromUtf8(host), 1, nullptr);
    int fds[2] = {-1, -1};
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    std::thread peer = server ? velrun_test::PlainTlsServer(fds[1], server) : ClosingPeer(fds[1]);
    Common::Error error;
    *version = 0;
    try {
      auto client = Network::CreateSSLClient(tls, std::make_unique<Network::InterruptibleSocketImpl>(fds[0]));
      *version = static_cast<Network::SSLSocket*>(client.get())->ProtocolVersion();
    } catch (const Common::Error& e) {
      error = e;
    }
    peer.join();
    return error;
  }
};

TEST_F(TlsPolicyTest, HostileServersAgainstEveryPolicy) {
  TestCertificates certificates;
  const TestIdentity trusted = certificates.Leaf("localhost");
  const TestIdentity self_signed = TestCertificates::Identity({{"CN", "localhost"}}, nullptr, false, "localhost");
  const TestIdentity expired = Expired(certificates.root, "localhost");
  const TestIdentity wrong_host = certificates.Leaf("other.example");
  const TestIdentity partial = TestCertificates::Identity({{"CN", "w*.example.com"}}, &certificates.root, false,
                                                          "w*.example.com");
  auto anonymous = [](SSL_CTX* context) {
    SSL_CTX_set_security_level(context, 0);
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(context, "aNULL");
    SSL_CTX_set_dh_auto(context, 1);
  };
  enum Kind { kTrusted, kAnonymous, kSelfSigned, kExpired, kWrongHost, kPartialWildcard, kTls10, kCloses };
  struct Server {
    Kind kind;
    const char* what;
    const char* host;
    std::function<void(SSL_CTX*)> setup;  // null: a peer that closes during the handshake
    const char* reason;  // what a verifying client's refusal says
    bool checked;        // the refusal names a checked certificate (0x30408 with the host name)
  };
  const Server servers[] = {
      {kTrusted, "trusted, right host", "localhost", Presenting(trusted), "", true},
      {kAnonymous, "anonymous only", "localhost", anonymous, "handshake failure", false},
      {kSelfSigned, "self-signed", "localhost", Presenting(self_signed), "self-signed certificate", true},
      {kExpired, "expired", "localhost", Presenting(expired), "certificate has expired", true},
      {kWrongHost, "wrong host", "localhost", Presenting(wrong_host), "hostname mismatch", true},
      {kPartialWildcard, "partial wildcard", "www.example.com", Presenting(partial), "hostname mismatch", true},
      {kTls10, "TLS 1.0 only", "localhost", Presenting(trusted, TLS1_VERSION), "protocol version", false},
      {kCloses, "closes during the handshake", "localhost", nullptr, "connection closed during the handshake", false},
  };
  Warnings warnings;
  Common::AddTraceLogic(&warnings);
  for (uint32_t authentication = 0; authentication <= 2; ++authentication) {
    for (uint32_t allow = 0; allow <= 1; ++allow) {
      for (uint32_t trust_self_signed = 0; trust_self_signed <= 1; ++trust_self_signed) {
        SetPolicy(u"CertificateAuthentication", authentication);
        SetPolicy(u"AllowUnverifiedServer", allow);
        SetPolicy(u"TrustSelfSigned", trust_self_signed);
        for (const Server& server : servers) {
          SCOPED_TRACE(std::string(server.what) + ", CertificateAuthentication " + std::to_string(authentication) +
                       (allow ? ", AllowUnverifiedServer" : "") + (trust_self_signed ? ", TrustSelfSigned" : ""));
          // Certificate authentication 0 with the opt-in checks nothing (anonymous suites up to TLS 1.2,
          // TLS 1.3 as usual); otherwise the server is verified, and the opt-in adds TLS 1.0 and (with
          // TrustSelfSigned) self-signed certificates of the right name.
          const bool anonymous_only = authentication == 0 && allow;
          bool connects = false;
          switch (server.kind) {
            case kTrusted: connects = true; break;
            case kAnonymous: connects = anonymous_only; break;
            case kTls10: connects = allow && !anonymous_only; break;
            case kSelfSigned: connects = anonymous_only || (allow && trust_self_signed); break;
            case kCloses: connects = false; break;
            default: connects = anonymous_only; break;
          }
          int version = 0;
          const Common::Error error = Connect(server.host, server.setup, &version);
          const std::string text = Common::ToUtf8(Common::Error::ToText(error));
          EXPECT_EQ(error.IsEmpty(), connects) << text;
          if (connects) {
            EXPECT_GE(version, server.kind == kTls10 ? TLS1_VERSION : TLS1_2_VERSION);
            continue;
          }
          EXPECT_EQ(error.GetCode(), Network::kErrorSslConnect) << text;
          // A refusal names what happened: a checked certificate's fault (0x30408, with the host name
          // checked) only where a certificate was checked; "no certificate sent" never, as every
          // handshake here that ends without a certificate fails before it completes.
          const bool checked = server.checked && !anonymous_only;
          const std::string reason = anonymous_only && server.kind != kCloses ? "handshake failure" : server.reason;
          EXPECT_NE(text.find(reason), std::string::npos) << text;
          EXPECT_EQ(error.GetCause().GetCode(), checked ? 0x30408u : server.kind == kCloses ? Network::kErrorNetwork
                                                                                              : Network::kErrorOpenSsl)
              << text;
          EXPECT_EQ(text.find("host name checked: "), checked ? text.find("host name checked: " + std::string(server.host))
                                                              : std::string::npos)
              << text;
          EXPECT_EQ(text.find("no certificate sent"), std::string::npos) << text;
        }
      }
    }
  }
  Common::RemoveTraceLogic(&warnings);
  EXPECT_TRUE(warnings.Saw("TrustSelfSigned is ignored"));
}

}  // namespace
