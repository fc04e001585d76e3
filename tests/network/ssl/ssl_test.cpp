#include <gtest/gtest.h>
#include <signal.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/text.h"
#include "network/interruptible_socket.h"
#include "network/ssl/ssl.h"
#include "network/ssl/ssl_socket.h"
#include "support/plain_tls_server.h"
#include "support/test_certificates.h"

namespace {

using Network::CheckCertificateAgainstHostname;
using Network::SSLClientSettings;
using velrun_test::TestCertificates;
using velrun_test::TestIdentity;

std::pair<int, int> SocketPair() {
  int fds[2] = {-1, -1};
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  return {fds[0], fds[1]};
}

std::unique_ptr<Network::StreamSocket> Carrier(int fd) { return std::make_unique<Network::InterruptibleSocketImpl>(fd); }

SSLClientSettings ClientSettings(const std::string& host) {
  SSLClientSettings settings;
  settings.certificate_mode = Network::kCertificateModeVerify;
  settings.certificate_check = std::make_shared<CheckCertificateAgainstHostname>(Common::FromUtf8(host));
  return settings;
}

SSLClientSettings ServerSettings(const TestIdentity& identity) {
  SSLClientSettings settings;
  settings.certificate_mode = Network::kCertificateModeVerify;
  settings.registered_certificate = identity.Object();
  return settings;
}

// A client and a server over a socket pair, the server's handshake on a thread.
struct Connected {
  std::unique_ptr<Network::SSLClient> client;
  std::unique_ptr<Network::SSLClient> server;
  Common::Error client_error;
};

Connected Connect(const SSLClientSettings& client_settings, const SSLClientSettings& server_settings) {
  auto fds = SocketPair();
  Connected out;
  std::thread server([&] {
    try {
      out.server = Network::CreateSSLServer(server_settings, Carrier(fds.second));
    } catch (const Common::Error&) {
    }
  });
  try {
    out.client = Network::CreateSSLClient(client_settings, Carrier(fds.first));
  } catch (const Common::Error& error) {
    out.client_error = error;
  }
  server.join();
  return out;
}

std::thread PlainServer(int fd, std::function<void(SSL_CTX*)> setup) { return velrun_test::PlainTlsServer(fd, setup); }

Common::Error ConnectToPlain(const SSLClientSettings& settings, std::function<void(SSL_CTX*)> setup,
                             std::string* cipher = nullptr) {
  auto fds = SocketPair();
  std::thread server = PlainServer(fds.second, setup);
  Common::Error error;
  try {
    auto client = Network::CreateSSLClient(settings, Carrier(fds.first));
    if (cipher != nullptr) *cipher = static_cast<Network::SSLSocket*>(client.get())->CipherName();
  } catch (const Common::Error& e) {
    error = e;
  }
  server.join();
  return error;
}

TEST(SslPolicy, CipherListsByModeAndPreference) {
  struct Case {
    uint32_t mode, preference;
    bool allow;
    const char* list;
  } cases[] = {
      {0, 0, false, ""},
      {0, 1, true, ""},
      {1, 0, false, ""},
      {1, 0, true, "ADH-AES128-SHA:ADH-AES256-SHA"},
      {1, 7, true, "ADH-AES256-SHA:ADH-AES128-SHA"},
      {2, 0, false, "AES128:AES256:!ADH:ALL:!aNULL:!eNULL"},
      {2, 1, false, "AES256:AES128:!ADH:ALL:!aNULL:!eNULL"},
      // The opt-in never brings anonymous or null suites into the verifying modes.
      {2, 0, true, "AES128:AES256:!ADH:ALL:!aNULL:!eNULL"},
      {3, 0, false, "DHE-RSA-AES128-SHA:DHE-RSA-AES256-SHA:ALL:!aNULL:!eNULL"},
      {3, 1, true, "DHE-RSA-AES256-SHA:DHE-RSA-AES128-SHA:ALL:!aNULL:!eNULL"},
      {4, 0, true, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Network::CipherListFor(c.mode, c.preference, c.allow), c.list) << c.mode << "/" << c.preference;
}

TEST(SslPolicy, CertificateModeFitsRole) {
  TestCertificates certificates;
  const TestIdentity leaf = certificates.Leaf("localhost");
  struct Case {
    uint32_t mode;
    uint16_t role;
    bool own;
    const char* refusal;  // null: accepted
  } cases[] = {
      {0, 0, false, nullptr},
      {0, 1, true, nullptr},
      {1, 0, false, nullptr},
      {1, 0, true, "The required certificate policy is disabled."},
      {1, 1, false, "The required certificate policy is disabled."},
      {2, 0, false, nullptr},
      {2, 1, false, "The certificate policy is corrupted."},
      {2, 1, true, nullptr},
      {3, 0, false, "The certificate policy is corrupted."},
      {3, 1, true, nullptr},
      {4, 0, false, "The certificate policy is corrupted."},
  };
  for (const Case& c : cases) {
    SSLClientSettings settings;
    settings.certificate_mode = c.mode;
    if (c.own) settings.registered_certificate = leaf.Object();
    auto fds = SocketPair();
    ::close(fds.second);
    try {
      Network::SSLSocket socket(settings, Carrier(fds.first), c.role, Network::kSslMethodCurrent);
      EXPECT_EQ(c.refusal, nullptr) << c.mode << "/" << c.role;
    } catch (const Common::Error& error) {
      ASSERT_NE(c.refusal, nullptr) << c.mode << "/" << c.role;
      EXPECT_EQ(error.GetCode(), Network::kErrorCertNotFound);
      EXPECT_EQ(Common::ToUtf8(error.GetText()), c.refusal);
    }
  }
}

TEST(SslPolicy, HostnameCheck) {
  TestCertificates certificates;
  struct Case {
    TestIdentity identity;
    const char* host;
    bool accepted;
    uint32_t state_after;
  };
  Case cases[] = {
      {certificates.Leaf("localhost"), "LOCALHOST", true, 1},
      {certificates.Leaf("other.example"), "localhost", false, 4},
      // The host hidden in another attribute does not count.
      {TestCertificates::Identity({{"O", "CN=localhost"}, {"CN", "evil.example"}}, &certificates.root, false, ""),
       "localhost", false, 4},
      // The common name counts when there are no alternative names.
      {TestCertificates::Identity({{"CN", "cn.example"}}, &certificates.root, false, ""), "cn.example", true, 1},
      // Without any name the state stays.
      {TestCertificates::Identity({{"O", "no name"}}, &certificates.root, false, ""), "localhost", false, 1},
      // A wildcard is a whole left-most label, for that one label only.
      {TestCertificates::Identity({{"CN", "w*.example.com"}}, &certificates.root, false, "w*.example.com"),
       "www.example.com", false, 4},
      {TestCertificates::Identity({{"CN", "w*.example.com"}}, &certificates.root, false, "w*.example.com"),
       "wxyz.example.com", false, 4},
      {TestCertificates::Identity({{"CN", "*.example.com"}}, &certificates.root, false, "*.example.com"),
       "www.example.com", true, 1},
      {TestCertificates::Identity({{"CN", "*.example.com"}}, &certificates.root, false, "*.example.com"),
       "a.b.example.com", false, 4},
      {TestCertificates::Identity({{"CN", "*.example.com"}}, &certificates.root, false, "*.example.com"),
       "example.com", false, 4},
  };
  for (Case& c : cases) {
    CheckCertificateAgainstHostname check(Common::FromUtf8(c.host));
    Network::CertificateCheckRecord record;
    record.state = Network::kCheckStateVerified;
    auto object = c.identity.Object();
    EXPECT_EQ(check.Check(*object, record), c.accepted) << c.host;
    EXPECT_EQ(record.state, c.state_after) << c.host;
  }
  // A name match never accepts an unverified certificate.
  CheckCertificateAgainstHostname check(u"localhost");
  Network::CertificateCheckRecord record;
  record.state = Network::kCheckStateUnverified;
  EXPECT_FALSE(check.Check(*certificates.Leaf("localhost").Object(), record));
}

TEST(SslClient, VerifiesServerCertificates) {
  TestCertificates certificates;
  TestIdentity other_root = TestCertificates::Identity({{"CN", "untrusted root"}}, nullptr, true, "");
  struct Case {
    const char* what;
    TestIdentity server;
    bool connects;
  };
  Case cases[] = {
      {"trusted, right host", certificates.Leaf("localhost"), true},
      {"wrong host", certificates.Leaf("other.example"), false},
      {"host in O=",
       TestCertificates::Identity({{"O", "CN=localhost"}, {"CN", "evil.example"}}, &certificates.root, false, ""),
       false},
      {"self-signed", TestCertificates::Identity({{"CN", "localhost"}}, nullptr, false, "localhost"), false},
      {"untrusted root", TestCertificates::Identity({{"CN", "localhost"}}, &other_root, false, "localhost"), false},
  };
  for (const Case& c : cases) {
    Connected connected = Connect(ClientSettings("localhost"), ServerSettings(c.server));
    EXPECT_EQ(connected.client != nullptr, c.connects) << c.what;
    if (!c.connects) {
      EXPECT_EQ(connected.client_error.GetCode(), Network::kErrorSslConnect) << c.what;
    } else {
      ASSERT_NE(connected.server, nullptr);
      EXPECT_GE(static_cast<Network::SSLSocket*>(connected.client.get())->ProtocolVersion(), TLS1_2_VERSION);
    }
  }
  // Without a check the chain alone decides: a trusted leaf for another host connects, mode 0 too.
  SSLClientSettings unchecked;
  EXPECT_NE(Connect(unchecked, ServerSettings(certificates.Leaf("other.example"))).client, nullptr);
  TestIdentity self_signed = TestCertificates::Identity({{"CN", "localhost"}}, nullptr, false, "localhost");
  EXPECT_EQ(Connect(unchecked, ServerSettings(self_signed)).client, nullptr);
  // An accepting check lets an unverified certificate through.
  struct AcceptAll : Network::CheckCertificateCallback {
    bool Check(Network::CertificateObject&, Network::CertificateCheckRecord&) override { return true; }
  };
  SSLClientSettings accepting;
  accepting.certificate_check = std::make_shared<AcceptAll>();
  EXPECT_NE(Connect(accepting, ServerSettings(self_signed)).client, nullptr);
}

TEST(SslClient, RefusesWeakServersUnlessAllowed) {
  TestCertificates certificates;
  const TestIdentity leaf = certificates.Leaf("localhost");
  auto anonymous = [](SSL_CTX* context) {
    SSL_CTX_set_security_level(context, 0);
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(context, "aNULL");
    SSL_CTX_set_dh_auto(context, 1);
  };
  auto tls10 = [&leaf](SSL_CTX* context) {
    SSL_CTX_set_security_level(context, 0);
    SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_VERSION);
    SSL_CTX_use_certificate(context, leaf.certificate.get());
    SSL_CTX_use_PrivateKey(context, leaf.key.get());
  };
  SSLClientSettings settings;
  settings.cipher_mode = Network::kCipherModeAnonymous;
  EXPECT_EQ(ConnectToPlain(settings, anonymous).GetCode(), Network::kErrorSslConnect);
  EXPECT_EQ(ConnectToPlain(ClientSettings("localhost"), tls10).GetCode(), Network::kErrorSslConnect);

  settings.AllowUnverifiedServer = true;
  std::string cipher;
  EXPECT_TRUE(ConnectToPlain(settings, anonymous, &cipher).IsEmpty());
  EXPECT_EQ(cipher.rfind("ADH-", 0), 0u) << cipher;
  // The opt-in's context is not the one of the settings without it.
  settings.AllowUnverifiedServer = false;
  EXPECT_EQ(ConnectToPlain(settings, anonymous).GetCode(), Network::kErrorSslConnect);
}

SSL_CTX* ContextOf(const std::unique_ptr<Network::SSLClient>& stream) {
  return stream == nullptr ? nullptr : static_cast<Network::SSLSocket*>(stream.get())->Context();
}

TEST(SslClient, StreamsShareTheContextOfTheirSettings) {
  TestCertificates certificates;
  const SSLClientSettings server = ServerSettings(certificates.Leaf("localhost"));
  Connected first = Connect(ClientSettings("localhost"), server);
  ASSERT_NE(first.client, nullptr);
  // The check stays the stream's own: one for another host on the same context refuses.
  EXPECT_EQ(Connect(ClientSettings("other.example"), server).client, nullptr);
  Connected again = Connect(ClientSettings("localhost"), server);
  ASSERT_NE(again.client, nullptr);
  EXPECT_EQ(ContextOf(again.client), ContextOf(first.client));
  EXPECT_EQ(ContextOf(again.server), ContextOf(first.server));
  EXPECT_NE(ContextOf(first.client), ContextOf(first.server));

  struct Case {
    const char* what;
    std::function<void(SSLClientSettings&)> change;
  };
  const TestIdentity own = certificates.Leaf("client.example");
  const Case cases[] = {
      {"cipher mode", [](SSLClientSettings& s) { s.cipher_mode = Network::kCipherModeAes; }},
      {"cipher preference", [](SSLClientSettings& s) { s.cipher_preference = 1; }},
      {"opt-in", [](SSLClientSettings& s) { s.AllowUnverifiedServer = true; }},
      {"own certificate",
       [&own](SSLClientSettings& s) {
         s.certificate_mode = Network::kCertificateModeMutual;
         s.registered_certificate = own.Object();
       }},
  };
  for (const Case& c : cases) {
    SSLClientSettings settings = ClientSettings("localhost");
    c.change(settings);
    Connected connected = Connect(settings, server);
    ASSERT_NE(connected.client, nullptr) << c.what;
    EXPECT_NE(ContextOf(connected.client), ContextOf(first.client)) << c.what;
  }
  // A server with another certificate presents its own.
  Connected other = Connect(ClientSettings("other.example"), ServerSettings(certificates.Leaf("other.example")));
  ASSERT_NE(other.client, nullptr);
  EXPECT_EQ(ContextOf(other.client), ContextOf(first.client));
  EXPECT_NE(ContextOf(other.server), ContextOf(first.server));
}

TEST(SslClient, ContextsFollowTheTrustedRoots) {
  TestCertificates first;
  const TestIdentity first_leaf = first.Leaf("localhost");
  EXPECT_NE(Connect(ClientSettings("localhost"), ServerSettings(first_leaf)).client, nullptr);
  {
    // Another root store replaces the first one's roots.
    TestCertificates second;
    EXPECT_NE(Connect(ClientSettings("localhost"), ServerSettings(second.Leaf("localhost"))).client, nullptr);
    EXPECT_EQ(Connect(ClientSettings("localhost"), ServerSettings(first_leaf)).client, nullptr);
  }
  // A root added to the store counts from the next connection.
  TestIdentity added = TestCertificates::Identity({{"CN", "added root"}}, nullptr, true, "");
  TestIdentity added_leaf = TestCertificates::Identity({{"CN", "localhost"}}, &added, false, "localhost");
  EXPECT_EQ(Connect(ClientSettings("localhost"), ServerSettings(added_leaf)).client, nullptr);
  first.Write("LM/Root/added.pem", velrun_test::PemOf(added.certificate.get()));
  EXPECT_NE(Connect(ClientSettings("localhost"), ServerSettings(added_leaf)).client, nullptr);
}

// Streams of one settings connect on many threads at once, each on its shared context, and each
// carries its own bytes.
TEST(SslClient, ConcurrentConnectsOnASharedContext) {
  TestCertificates certificates;
  const SSLClientSettings client = ClientSettings("localhost");
  const SSLClientSettings server = ServerSettings(certificates.Leaf("localhost"));
  constexpr int kThreads = 6;
  constexpr int kRounds = 8;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        Connected connected = Connect(client, server);
        if (connected.client == nullptr || connected.server == nullptr) {
          ++failures;
          continue;
        }
        const std::string sent = "thread " + std::to_string(t) + " round " + std::to_string(round);
        char back[64] = {};
        if (!connected.client->SendBytes(sent.data(), static_cast<uint32_t>(sent.size())) ||
            connected.server->ReceiveBytes(back, static_cast<uint32_t>(sent.size()), false) != sent.size() ||
            sent != std::string(back, sent.size())) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(SslClient, PresentsItsOwnCertificateToAVerifyingServer) {
  TestCertificates certificates;
  SSLClientSettings client = ClientSettings("localhost");
  client.certificate_mode = Network::kCertificateModeMutual;
  client.registered_certificate = certificates.Leaf("client.example").Object();
  SSLClientSettings server = ServerSettings(certificates.Leaf("localhost"));
  server.certificate_mode = Network::kCertificateModeMutual;
  EXPECT_NE(Connect(client, server).server, nullptr);
  // A server that verifies refuses a client without certificate.
  Connected refused = Connect(ClientSettings("localhost"), server);
  EXPECT_EQ(refused.server, nullptr);
  // The own certificate by URI: a PEM file with its key.
  const std::string path = certificates.Write("server.pem", certificates.Leaf("localhost").Pem());
  SSLClientSettings by_name;
  by_name.certificate_mode = Network::kCertificateModeVerify;
  by_name.certificate_name = Common::FromUtf8("file://" + path);
  EXPECT_NE(Connect(ClientSettings("localhost"), by_name).client, nullptr);
  // A name that finds nothing.
  by_name.certificate_name = u"file:///no/such/file.pem";
  auto fds = SocketPair();
  ::close(fds.second);
  try {
    Network::SSLSocket socket(by_name, Carrier(fds.first), Network::kSslRoleServer, Network::kSslMethodCurrent);
    ADD_FAILURE();
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), Network::kErrorCertNotFound);
  }
}

// Sends `total` bytes in pieces of random sizes while another thread receives them on the same
// stream; the peer echoes; the bytes come back intact.
TEST(SslClient, SendsAndReceivesAtOnceIntact) {
  TestCertificates certificates;
  Connected connected = Connect(ClientSettings("localhost"), ServerSettings(certificates.Leaf("localhost")));
  ASSERT_NE(connected.client, nullptr);
  ASSERT_NE(connected.server, nullptr);
  Network::SSLClient* server = connected.server.get();
  std::thread echo([server] {
    std::vector<uint8_t> buffer(70000);
    for (;;) {
      const uint32_t got = server->Receive(buffer.data(), 3000, buffer.data() + 3000, 67000, true);
      if (got == 0 || !server->SendBytes(buffer.data(), got)) break;
    }
    server->Shutdown();
  });
  constexpr size_t kTotal = 3 * 1024 * 1024 + 17;
  std::vector<uint8_t> data(kTotal);
  std::mt19937 random(7);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  Network::SSLClient* client = connected.client.get();
  std::thread sender([client, &data] {
    std::mt19937 sizes(11);
    size_t at = 0;
    while (at < data.size()) {
      const size_t a = std::min<size_t>(sizes() % 300, data.size() - at);
      const size_t b = std::min<size_t>(sizes() % 200000, data.size() - at - a);
      if (!client->Send(data.data() + at, static_cast<uint32_t>(a), data.data() + at + a, static_cast<uint32_t>(b),
                        nullptr, 0))
        break;
      at += a + b;
    }
  });
  std::vector<uint8_t> back(kTotal);
  size_t got = 0;
  while (got < kTotal) {
    const uint32_t n = client->Receive(back.data() + got, static_cast<uint32_t>(std::min<size_t>(kTotal - got, 40000)),
                                       nullptr, 0, true);
    if (n == 0) break;
    got += n;
  }
  sender.join();
  EXPECT_EQ(got, kTotal);
  EXPECT_TRUE(back == data);
  client->Shutdown();
  echo.join();
}

TEST(SslClient, PeerClosingEndsAPendingReceive) {
  TestCertificates certificates;
  // A closing alert.
  {
    Connected connected = Connect(ClientSettings("localhost"), ServerSettings(certificates.Leaf("localhost")));
    ASSERT_NE(connected.client, nullptr);
    std::thread closer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      connected.server->Shutdown();
    });
    char buffer[16];
    EXPECT_EQ(connected.client->Receive(buffer, sizeof buffer, nullptr, 0, false), 0u);
    closer.join();
  }
  // The connection ends in the middle of a record.
  {
    ::signal(SIGPIPE, SIG_IGN);
    auto fds = SocketPair();
    const int server_fd = fds.second;
    std::thread server = std::thread([server_fd, &certificates] {
      const TestIdentity leaf = certificates.Leaf("localhost");
      SSL_CTX* context = SSL_CTX_new(TLS_server_method());
      SSL_CTX_use_certificate(context, leaf.certificate.get());
      SSL_CTX_use_PrivateKey(context, leaf.key.get());
      SSL* ssl = SSL_new(context);
      SSL_set_fd(ssl, server_fd);
      if (SSL_accept(ssl) == 1) {
        const unsigned char partial[] = {0x17, 0x03, 0x03, 0x00, 0x40, 1, 2, 3, 4, 5};
        ::send(server_fd, partial, sizeof partial, MSG_NOSIGNAL);
      }
      SSL_free(ssl);
      SSL_CTX_free(context);
      ::close(server_fd);
    });
    auto client = Network::CreateSSLClient(ClientSettings("localhost"), Carrier(fds.first));
    char buffer[16];
    EXPECT_EQ(client->Receive(buffer, sizeof buffer, nullptr, 0, true), 0u);
    server.join();
  }
}

TEST(SslClient, InterruptAndTeardownWithIoInFlight) {
  TestCertificates certificates;
  for (int round = 0; round < 20; ++round) {
    Connected connected = Connect(ClientSettings("localhost"), ServerSettings(certificates.Leaf("localhost")));
    ASSERT_NE(connected.client, nullptr);
    Network::SSLClient* client = connected.client.get();
    std::atomic<bool> receive_ended{false};
    std::thread receiver([&] {
      char buffer[64];
      client->Receive(buffer, sizeof buffer, nullptr, 0, false);
      receive_ended = true;
    });
    // The peer never reads: the sender fills the socket buffers and blocks.
    std::thread sender([client] {
      std::vector<uint8_t> block(1 << 20, 0x5A);
      while (client->SendBytes(block.data(), static_cast<uint32_t>(block.size()))) {
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 4 * 5));
    EXPECT_TRUE(client->Interrupt());
    receiver.join();
    sender.join();
    EXPECT_TRUE(receive_ended);
    connected.client.reset();
    connected.server.reset();
  }
}

// A carrier whose description is known, to find it inside the TLS record.
class MarkedCarrier : public Network::InterruptibleSocketImpl {
 public:
  using InterruptibleSocketImpl::InterruptibleSocketImpl;
  void Detach(std::vector<uint8_t>* description, Network::SocketDescriptorPtr* descriptor) override {
    InterruptibleSocketImpl::Detach(description, descriptor);
    *description = {0xC0, 0xDE};
  }
};

TEST(SslClient, DetachWritesTheRecord) {
  TestCertificates certificates;
  auto fds = SocketPair();
  std::unique_ptr<Network::SSLClient> server;
  std::thread peer([&] { server = Network::CreateSSLServer(ServerSettings(certificates.Leaf("localhost")),
                                                           Carrier(fds.second)); });
  SSLClientSettings settings = ClientSettings("localhost");
  settings.cipher_mode = Network::kCipherModeAes;
  settings.certificate_name = u"n\u00e9";
  settings.certificate_mode = Network::kCertificateModeVerify;
  // A name alone is no own certificate for a client in mode 2.
  auto client = Network::CreateSSLClient(settings, std::make_unique<MarkedCarrier>(fds.first));
  peer.join();
  std::vector<uint8_t> record;
  Network::SocketDescriptorPtr descriptor;
  client->Detach(&record, &descriptor);
  ASSERT_GT(record.size(), 30u);
  auto u32 = [&record](size_t at) {
    return uint32_t{record[at]} | uint32_t{record[at + 1]} << 8 | uint32_t{record[at + 2]} << 16 |
           uint32_t{record[at + 3]} << 24;
  };
  EXPECT_EQ(record[0], 1);
  EXPECT_EQ(u32(1), 0u);      // role
  EXPECT_EQ(record[5], 2);    // certificate mode
  EXPECT_EQ(record[6], 0);    // selector
  EXPECT_EQ(u32(7), 2u);      // cipher mode
  const uint32_t session = u32(11);
  EXPECT_GT(session, 0u);
  size_t at = 15 + session;
  EXPECT_EQ(u32(at), 0u);     // no own certificate
  EXPECT_EQ(u32(at + 4), 0u); // no key
  at += 8;
  const std::vector<uint8_t> tail(record.begin() + static_cast<long>(at), record.end());
  EXPECT_EQ(tail, (std::vector<uint8_t>{0xC0, 0xDE, 2, 4, 0, 0, 0, 'n', 0, 0xE9, 0}));
  EXPECT_NE(descriptor, nullptr);
}

}  // namespace
