// The connection procedure of a computer record: preparation, the credential key, and the
// handshake, negotiation and logon against the test host's agent.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/identity.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "fs/control_requests.h"
#include "fs/path_functions.h"
#include "network/auth_handler.h"
#include "network/channel.h"
#include "network/session.h"
#include "network/computer_browser.h"
#include "network/computer_discovery.h"
#include "network/computer_identifier.h"
#include "network/encryption_negotiation.h"
#include "network/interruptible_socket.h"
#include "support/child_test.h"
#include "support/temp_registry.h"
#include "support/test_certificates.h"
#include "support/test_host.h"
#include "windows/registry.h"
#include "windows/win32_types.h"

namespace {

using velrun_test::TestHost;

struct RecordDeleter {
  void operator()(ComputerIdentifierPrivateData* record) const { record->Release(); }
};
using RecordPtr = std::unique_ptr<ComputerIdentifierPrivateData, RecordDeleter>;

RecordPtr MakeRecord(uint16_t port, uint32_t flags, std::map<uint16_t, ComponentEntry> components = {{1, {1, 4, 0}}}) {
  RecordPtr record(new ComputerIdentifierPrivateData());
  if (port != 0) record->addresses.push_back(Network::SocketAddress::FromText("127.0.0.1", port));
  record->peer_flags = flags;
  record->components = std::move(components);
  record->service_class = "VelmoraAgent";
  record->host_name = u"localhost";
  record->reported_name = u"localhost";
  return record;
}

Common::WString Text(Common::Msg::Id id) { return Common::CatalogueText(id); }

// The error's own text (its top record).
Common::WString TopText(const Common::Error& error) {
  const Common::WString full = Common::Error::ToText(error);
  return full;
}

bool Mentions(const Common::Error& error, Common::Msg::Id id) {
  return TopText(error).find(Text(id)) != Common::WString::npos;
}

class PreparationTest : public velrun_test::TempRegistry {};

TEST_F(PreparationTest, ErrorsAndNegotiatedVersions) {
  struct Case {
    const char* what;
    bool address;
    std::vector<ComponentRange> wanted;
    uint32_t mode;
    Common::Msg::Id error;  // kCount: success
    uint16_t version;
  };
  const Case cases[] = {
      {"no component", true, {}, kConnectCheckOnly, Common::Msg::NetworkProtocolNotSpecified, 0},
      {"no address", false, {{1, 1, 4}}, kConnectCheckOnly, Common::Msg::NetworkAddressNotSpecified, 0},
      {"missing component", true, {{7, 1, 4}}, kConnectCheckOnly, Common::Msg::NetworkServiceUnavailable, 0},
      {"3..5 against 1..4", true, {{1, 3, 5}}, kConnectCheckOnly, Common::Msg::kCount, 4},
      {"6..9 against 1..4", true, {{1, 6, 9}}, kConnectCheckOnly, Common::Msg::NetworkVersionUnsupported, 0},
      {"two components kept", true, {{1, 1, 4}, {2, 1, 1}}, kConnectKeep, Common::Msg::NetworkMultipleProtocols, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordPtr record = MakeRecord(c.address ? 9 : 0, 0, {{1, {1, 4, 0}}, {2, {1, 2, 0}}});
    std::unique_ptr<Network::StreamSocket> stream;
    uint16_t version = 0;
    const Common::Error error = record->Connect(c.mode, c.wanted.data(), static_cast<uint32_t>(c.wanted.size()),
                                                nullptr, stream, version, nullptr);
    if (c.error == Common::Msg::kCount) {
      EXPECT_TRUE(error.IsEmpty()) << Common::ToUtf8(Common::Error::ToText(error));
    } else {
      EXPECT_EQ(error.GetCode(), kErrorPreparation);
      EXPECT_TRUE(Mentions(error, c.error)) << Common::ToUtf8(Common::Error::ToText(error));
    }
    if (c.version != 0) {
      EXPECT_EQ(version, c.version);
    }
    EXPECT_EQ(stream, nullptr);
  }
}

TEST(CredentialKey, DigestTextOfCredentialsAndOfTheProcessUser) {
  Common::WString key;
  ASSERT_TRUE(MakeCredentialKey(u"a", u"b", key).IsEmpty());
  EXPECT_EQ(key, u"0x440x840xab0xb40x870x120xb50x780xf0x2f0x8b0x790x8c0xd90x800x39");
  ASSERT_TRUE(MakeCredentialKey(u"", u"pw", key).IsEmpty());
  EXPECT_EQ(key, u"0xd20x9e0x9e0x160x760xc20xb90xd00x1b0x1e0x100xad0xce0x80x480x22");
  Common::WString own, again;
  ASSERT_TRUE(MakeCredentialKey(u"", u"", own).IsEmpty());
  ASSERT_TRUE(MakeCredentialKey(u"", u"", again).IsEmpty());
  EXPECT_EQ(own, again);
  Common::WString sid_key;
  const Common::WString sid = Common::WidenBytes("S-1-22-1-" + std::to_string(::geteuid()));
  ASSERT_TRUE(MakeCredentialKey(sid, u"", sid_key).IsEmpty());
  EXPECT_NE(own, sid_key);  // the user-name form adds the separator byte
  // A zero byte of the digest is written "0".
  ASSERT_TRUE(MakeCredentialKey(u"u85", u"p", key).IsEmpty());
  EXPECT_EQ(key, u"0xd30x7b0xf0x720xcd0xbe0x3b0x10xac0xe0x720x4e0x270x570xe10");
  // The empty credentials' key is kept per process but follows the user the thread acts as.
  {
    Common::ThreadIdentityScope other(Common::MakeIdentity(4242, {4242}, ""));
    ASSERT_TRUE(MakeCredentialKey(u"", u"", key).IsEmpty());
    EXPECT_EQ(key, u"0x60x930x1c0x440xae0x530xdd0xb80x2e0xdc0xcf0x530x580x260xad0xc1");  // of "S-1-22-1-4242"
  }
  ASSERT_TRUE(MakeCredentialKey(u"", u"", again).IsEmpty());
  EXPECT_EQ(again, own);
}

// A session group element destroyed while the session's last channel goes (the empty check then
// runs on another thread and calls the element): no call may reach the destroyed element.
TEST(SessionGroupElementTest, DestroyedWhileItsSessionEmpties) {
  using Element = ComputerIdentifierPrivateData::SessionGroupElement;
  for (int round = 0; round < 200; ++round) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto start = [](int fd) {
      return Network::CreateSession(std::make_unique<Network::InterruptibleSocketImpl>(fd), nullptr, nullptr, 0,
                                    std::make_unique<Network::DefaultBufferAllocator>());
    };
    std::shared_ptr<Network::Session> peer = start(fds[1]);
    auto element = std::make_shared<Element>();
    {
      std::lock_guard<std::mutex> hold(element->mutex);
      element->SetSession(start(fds[0]));
    }
    // The peer has no acceptor: it refuses the channel, and the refusal empties the session.
    std::unique_ptr<Network::ChannelProxy> channel = element->current->OpenChannel("x", 1, false);
    ASSERT_NE(channel, nullptr);
    std::atomic<bool> go{false};
    std::thread closer([&] {
      while (!go.load()) {
      }
      channel.reset();
    });
    go = true;
    if (round % 2 == 0) std::this_thread::yield();
    element.reset();
    closer.join();
    peer->Close();
  }
}

TEST(EncryptionOptions, WordsBothWays) {
  EncryptionHalf client{2, 1, true};
  EXPECT_EQ(EncodeClientOptions(client), 0x10 | 0x02 | 0x04 | 0x20);
  client = {0, 0, false};
  EXPECT_EQ(EncodeClientOptions(client), 0x10);
  client = {3, 5, false};  // out of range: the bits stay clear
  EXPECT_EQ(EncodeClientOptions(client), 0x10);
  EncryptionHalf server{1, 1, false};
  DecodeServerOptions(0x02 | 0x04, server);  // bit 4 clear: the certificate value stays
  EXPECT_EQ(server.encryption, 2u);
  EXPECT_TRUE(server.trust_self_signed);
  EXPECT_EQ(server.certificate_authentication, 1u);
  DecodeServerOptions(0x10 | 0x40 | 0x01, server);
  EXPECT_EQ(server.encryption, 1u);
  EXPECT_EQ(server.certificate_authentication, 2u);
  DecodeServerOptions(0x10, server);
  EXPECT_EQ(server.encryption, 0u);
  EXPECT_EQ(server.certificate_authentication, 0u);
}

// The host's agent with a settings file and a record file, and the client's registry pointing at it.
class AgentTest : public velrun_test::TempRegistry {
 protected:
  void SetUp() override {
    velrun_test::TempRegistry::SetUp();
    settings_ = dir_ + "/agent";
    record_ = dir_ + "/record";
    Settings("");
  }
  void TearDown() override {
    host_.reset();
    unsetenv("VELRUN_PIPE_DIR");
    velrun_test::TempRegistry::TearDown();
  }

  void Start(std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"--agent", settings_, "--record", record_});
    host_ = std::make_unique<TestHost>(extra);
    ASSERT_TRUE(host_->Started()) << host_->Output();
    setenv("VELRUN_PIPE_DIR", host_->PipeDir().c_str(), 1);
    SetPolicy(u"SOFTWARE\\Velmora\\Agent", u"ServerTCPPort", static_cast<uint32_t>(host_->Port("session")));
  }
  void Settings(const std::string& text) {
    std::ofstream(settings_) << text;
    std::ofstream(record_, std::ios::trunc).flush();
  }
  std::string Recorded() {
    std::ifstream in(record_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The record once it holds `line` (the host may still be writing it), at most 5 s.
  std::string RecordedWith(const std::string& line) {
    std::string text = Recorded();
    for (int i = 0; i < 500 && text.find(line) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      text = Recorded();
    }
    return text;
  }
  // The record once the agent ended the connection it holds (a line that ends one: "closed",
  // "session", "tls failed", "tls closed", "tls dropped"), at most 5 s.
  std::string RecordedToTheEnd() {
    std::string text;
    for (int i = 0; i < 500; ++i) {
      text = "\n" + Recorded();
      for (const char* end : {"\nclosed", "\nsession", "\ntls failed", "\ntls closed", "\ntls dropped"})
        if (text.find(end) != std::string::npos) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }
  void SetPolicy(const Common::WChar* key, const Common::WChar* name, uint32_t value) {
    ASSERT_TRUE(Windows::Registry(Windows::HkeyLocalMachine(), 1).WriteDword(key, name, value));
  }
  void SetClient(uint32_t encryption, uint32_t certificate, uint32_t allow_unverified = 0) {
    SetPolicy(kEncryptionClientPolicyKey, u"ClientEncryption", encryption);
    SetPolicy(kEncryptionClientPolicyKey, u"CertificateAuthentication", certificate);
    SetPolicy(kEncryptionClientPolicyKey, u"AllowUnverifiedServer", allow_unverified);
  }
  RecordPtr Record(uint32_t flags) { return MakeRecord(static_cast<uint16_t>(host_->Port("session")), flags); }

  Common::Error Connect(ComputerIdentifierPrivateData* record, std::unique_ptr<Network::StreamSocket>& stream,
                        Network::ClientAuthProvider* provider, uint32_t mode = kConnectKeep) {
    const ComponentRange range{1, 1, 4};
    uint16_t version = 0;
    return record->Connect(mode, &range, 1, provider, stream, version, nullptr);
  }

  // Writes and reads back a few bytes: the stream reaches the host's echo.
  static bool Echoes(Network::StreamSocket* stream) {
    if (stream == nullptr || !stream->SendBytes("ping", 4)) return false;
    char back[4] = {};
    return stream->ReceiveBytes(back, 4, false) == 4 && std::string(back, 4) == "ping";
  }

  // A stream handed out without a session carries one the caller starts.
  static bool EchoesOverSession(std::unique_ptr<Network::StreamSocket> carrier) {
    std::shared_ptr<Network::Session> session = Network::CreateSession(
        std::move(carrier), nullptr, nullptr, 0, std::make_unique<Network::DefaultBufferAllocator>());
    std::unique_ptr<Network::ChannelProxy> channel = session->OpenChannel("echo", 4, true);
    const bool echoed = Echoes(channel.get());
    channel.reset();
    session->Close();
    return echoed;
  }

  std::string settings_;
  std::string record_;
  std::unique_ptr<TestHost> host_;
};

TEST_F(AgentTest, PlainLogonOverTcpCarriesASession) {
  Start();
  Settings("flags 0\n");
  SetClient(0, 0);
  RecordPtr record = Record(0);
  std::unique_ptr<Network::StreamSocket> stream;
  const Common::Error error = Connect(record.get(), stream, nullptr);
  ASSERT_TRUE(error.IsEmpty()) << Common::ToUtf8(Common::Error::ToText(error));
  EXPECT_TRUE(Echoes(stream.get()));
  const std::string recorded = Recorded();
  EXPECT_EQ(recorded.find("recv 4"), std::string::npos);
  EXPECT_EQ(recorded.find("recv 2"), std::string::npos);
  EXPECT_NE(recorded.find("logon 0 \n"), std::string::npos) << recorded;
}

TEST_F(AgentTest, LocalPipeWithMethod64ForTheProcessUser) {
  Start();
  Settings("flags 0x40\n");
  SetClient(0, 0);
  RecordPtr record = Record(kPeerLocalPipe);
  std::unique_ptr<Network::StreamSocket> stream;
  const Common::Error error = Connect(record.get(), stream, &Network::GetClientAuthProvider(), kConnectKeep);
  ASSERT_TRUE(error.IsEmpty()) << Common::ToUtf8(Common::Error::ToText(error));
  EXPECT_TRUE(Echoes(stream.get()));
  EXPECT_NE(Recorded().find("logon 64 "), std::string::npos) << Recorded();
  stream.reset();

  // With a user name the same computer is reached over TCP (the host's pipe method is not offered).
  record->user_name = u"someone";
  Settings("flags 0x40\n");
  const Common::Error refused = Connect(record.get(), stream, &Network::GetClientAuthProvider(), kConnectKeep);
  EXPECT_FALSE(refused.IsEmpty());
  EXPECT_EQ(Recorded().find("logon 64"), std::string::npos) << Recorded();
}

TEST_F(AgentTest, SessionsAreSharedPerCredentialsAndRemadeWhenEmpty) {
  Start();
  Settings("flags 0\n");
  SetClient(0, 0);
  RecordPtr record = Record(0);
  std::unique_ptr<Network::StreamSocket> first, second, third;
  ASSERT_TRUE(Connect(record.get(), first, nullptr).IsEmpty());
  ASSERT_TRUE(Connect(record.get(), second, nullptr).IsEmpty());
  EXPECT_TRUE(Echoes(first.get()));
  EXPECT_TRUE(Echoes(second.get()));
  auto count = [this](const std::string& word) {
    const std::string text = Recorded();
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("session"), 1u);
  first.reset();
  second.reset();
  ASSERT_TRUE(Connect(record.get(), third, nullptr).IsEmpty());
  EXPECT_TRUE(Echoes(third.get()));
  EXPECT_EQ(count("session"), 2u);
}

// Connects from several threads at once with one record: one logon and one session, a channel each.
TEST_F(AgentTest, ConcurrentConnectsShareOneSession) {
  Start();
  Settings("flags 0\n");
  SetClient(0, 0);
  RecordPtr record = Record(0);
  constexpr int kThreads = 6;
  std::vector<std::unique_ptr<Network::StreamSocket>> streams(kThreads);
  std::vector<Common::Error> errors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { errors[i] = Connect(record.get(), streams[i], nullptr); });
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(errors[i].IsEmpty()) << Common::ToUtf8(Common::Error::ToText(errors[i]));
    EXPECT_TRUE(Echoes(streams[i].get()));
  }
  const std::string recorded = Recorded();
  EXPECT_EQ(recorded.find("session"), recorded.rfind("session")) << recorded;
}

// One computer (one name and answer word, so one record) answers at two ports of one host, as a
// second agent port or a tunnel would: each open goes to the port it looked up, and a session held
// to one port never carries a channel opened for the other.
TEST_F(AgentTest, AnOpenGoesToThePortItLookedUpWhileAnotherPortOfTheComputerIsHeld) {
  Start();
  Settings("flags 0\n");
  SetClient(0, 0);
  const std::string other_record = dir_ + "/record-other";
  TestHost other({"--agent", settings_, "--record", other_record});
  ASSERT_TRUE(other.Started()) << other.Output();
  auto sessions = [](const std::string& path) {
    std::ifstream in(path);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line == "session" ? 1 : 0;
    return n;
  };
  ComputerBrowserConfig config;
  config.client_udp_port = 0xFFFFFFFF;  // look-ups over TCP at the port named
  ComputerBrowserPrivateData* engine = new ComputerBrowserPrivateData(config);
  auto look_up = [engine](int port) {
    return std::unique_ptr<ComputerIdentifier>(
        engine->FindComputerByAddress(Network::SocketAddress::FromText("127.0.0.1", static_cast<uint16_t>(port))));
  };
  auto open = [](ComputerIdentifier& computer, std::unique_ptr<Network::StreamSocket>& stream) {
    const ComponentRange range{1, 1, 4};
    uint16_t version = 0;
    const Common::Error error = computer.Connect(range, version, nullptr, stream, nullptr);
    EXPECT_TRUE(error.IsEmpty()) << Common::ToUtf8(Common::Error::ToText(error));
    EXPECT_TRUE(Echoes(stream.get()));
  };
  {
    std::unique_ptr<ComputerIdentifier> first = look_up(host_->Port("session"));
    ASSERT_NE(first, nullptr);
    std::unique_ptr<Network::StreamSocket> held, second_stream, again;
    open(*first, held);
    std::unique_ptr<ComputerIdentifier> second = look_up(other.Port("session"));
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->Data(), first->Data());  // one computer
    open(*second, second_stream);
    EXPECT_EQ(sessions(other_record), 1u);
    EXPECT_EQ(sessions(record_), 1u);
    // A copy of the first identifier goes on reaching its own port, on its session.
    std::unique_ptr<file_identifier> copy(first->clone());
    open(*static_cast<ComputerIdentifier*>(copy.get()), again);
    EXPECT_EQ(sessions(record_), 1u);
    EXPECT_EQ(sessions(other_record), 1u);
  }
  engine->Release();
}

// Each row: the client's policy, the host's answers, and the outcome.
TEST_F(AgentTest, NegotiationMatrix) {
  velrun_test::TestCertificates certificates;
  const std::string pem = certificates.Write("host.pem", certificates.Leaf("localhost").Pem());
  const velrun_test::TestIdentity self_signed =
      velrun_test::TestCertificates::Identity({{"CN", "localhost"}}, nullptr, false, "localhost");
  const std::string untrusted = "certificate file://" + certificates.Write("self-signed.pem", self_signed.Pem()) + "\n";
  Start({"--tls", "file://" + pem});
  struct Row {
    const char* what;
    uint32_t client_encryption, client_certificate, allow_unverified;
    std::string host;
    uint32_t flags;
    Common::Msg::Id error;  // kCount: connected
    const char* recorded;   // must appear (empty: nothing)
    const char* absent;     // must not appear
  };
  const Row rows[] = {
      {"server requires, client off", 0, 0, 0, "options 0x12\n", 0x25, Common::Msg::NetworkClientLacksEncryption,
       "recv 4", "recv 2"},
      {"client requires, server without ssl options", 2, 0, 0, "", 0x01, Common::Msg::NetworkClientRequiresEncryption,
       "", "recv"},
      {"both off", 0, 0, 0, "", 0x01, Common::Msg::kCount, "logon", "recv 2"},
      {"no ssl reply, client when possible", 1, 0, 0, "ssl none\n", 0x04, Common::Msg::kCount, "recv 2", "tls"},
      {"no ssl reply, client requires", 2, 0, 0, "ssl none\n", 0x04, Common::Msg::NetworkClientRequiresEncryption,
       "recv 2", "tls"},
      {"server cannot start, certificate required", 1, 2, 0, "ssl 0 0\n", 0x04,
       Common::Msg::NetworkNoServerCertificate, "recv 2", "\ntls\n"},
      {"server requires certificates, client off", 1, 0, 0, "options 0x51\n", 0x25,
       Common::Msg::NetworkCertificateRequiredByServer, "recv 4", "recv 2"},
      {"client requires certificates, server off", 1, 2, 0, "options 0x11\n", 0x25,
       Common::Msg::NetworkCertificateRequiredByClient, "recv 4", "recv 2"},
      {"verified server, kept", 1, 1, 0, "options 0x31\nssl 0 1\n", 0x25, Common::Msg::kCount, "session", "dropped"},
      {"verified server, logon only", 1, 0, 0, "options 0x31\nssl 0 0\n", 0x25, Common::Msg::kCount, "tls dropped",
       ""},
      {"anonymous server refused by default", 1, 0, 0, "options 0x31\nssl 0 1\nanonymous 1\n", 0x25,
       Common::Msg::kFirstNarrow, "tls failed", "logon"},
      {"anonymous server with the opt-in", 1, 0, 1, "options 0x31\nssl 0 1\nanonymous 1\n", 0x25, Common::Msg::kCount,
       "session", "tls failed"},
      // Whether the server can start TLS comes in the clear: it never turns the check off.
      {"untrusted server that cannot start, opt-in", 1, 1, 1, "options 0x31\nssl 0 0\n" + untrusted, 0x25,
       Common::Msg::kFirstNarrow, "tls failed", "logon"},
      {"untrusted server that can start, opt-in", 1, 1, 1, "options 0x31\nssl 0 1\n" + untrusted, 0x25,
       Common::Msg::kFirstNarrow, "tls failed", "logon"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SetClient(row.client_encryption, row.client_certificate, row.allow_unverified);
    Settings(row.host);
    RecordPtr record = Record(row.flags);
    std::unique_ptr<Network::StreamSocket> stream;
    const Common::Error error = Connect(record.get(), stream, nullptr);
    const std::string text = Common::ToUtf8(Common::Error::ToText(error));
    if (row.error == Common::Msg::kCount) {
      ASSERT_TRUE(error.IsEmpty()) << text;
      EXPECT_TRUE(Echoes(stream.get()));
    } else if (row.error == Common::Msg::kFirstNarrow) {
      EXPECT_EQ(error.GetCode(), Network::kErrorSslConnect) << text;
    } else {
      EXPECT_EQ(error.GetCode(), Network::kErrorSslConnect) << text;
      EXPECT_TRUE(Mentions(error, row.error)) << text;
    }
    stream.reset();
    const std::string recorded = RecordedWith(row.recorded);
    if (*row.recorded != '\0') {
      EXPECT_NE(recorded.find(row.recorded), std::string::npos) << recorded;
    }
    if (*row.absent != '\0') {
      EXPECT_EQ(recorded.find(row.absent), std::string::npos) << recorded;
    }
  }
}

// The cleartext answers of the agent (peer flags, the options word, the SSL-options reply), the TLS
// server behind it and the client policy, drawn at random (every policy, every server), against one
// rule. What the negotiation decides depends on the answers and the policy alone, so each draw runs
// first against the trusted server: where that one got no TLS, no server changes the outcome; where
// it got TLS, a server the policy does not accept is refused before any logon, and the refusal says
// what happened; one it accepts connects. A connect without TLS happens only where ClientEncryption
// is not 2.
TEST_F(AgentTest, TlsRuleAcrossAnswersServersAndPolicies) {
  velrun_test::TestCertificates certificates;
  using velrun_test::TestCertificates;
  using velrun_test::TestIdentity;
  const std::string trusted = certificates.Write("trusted.pem", certificates.Leaf("localhost").Pem());
  TestIdentity expired = TestCertificates::Identity({{"CN", "localhost"}}, &certificates.root, false, "localhost");
  X509_gmtime_adj(X509_getm_notBefore(expired.certificate.get()), -30L * 86400);
  X509_gmtime_adj(X509_getm_notAfter(expired.certificate.get()), -86400);
  X509_sign(expired.certificate.get(), certificates.root.key.get(), EVP_sha256());
  auto certificate_line = [&](const std::string& name, const TestIdentity& identity) {
    return "certificate file://" + certificates.Write(name, identity.Pem()) + "\n";
  };
  Start({"--tls", "file://" + trusted});
  enum Kind { kTrusted, kAnonymous, kSelfSigned, kExpired, kWrongHost, kTls10, kCloses };
  struct Server {
    Kind kind;
    const char* what;
    std::string lines;   // agent lines after the cleartext answers
    const char* reason;  // what a refusal says
    bool checked;        // the refusal names the host name checked
  };
  const std::vector<Server> servers = {
      {kTrusted, "trusted", "", "", false},
      {kAnonymous, "anonymous", "anonymous 1\n", "handshake failure", false},
      {kSelfSigned, "self-signed",
       certificate_line("self-signed.pem", TestCertificates::Identity({{"CN", "localhost"}}, nullptr, false, "localhost")),
       "self-signed certificate", true},
      {kExpired, "expired", certificate_line("expired.pem", expired), "certificate has expired", true},
      {kWrongHost, "wrong host", certificate_line("other.pem", certificates.Leaf("other.example")), "hostname mismatch",
       true},
      {kTls10, "TLS 1.0", "tls 1.0\n", "protocol version", false},
      {kCloses, "closes during the handshake", "tls close\n", "connection closed during the handshake", false},
  };
  struct Policy {
    uint32_t encryption, authentication, allow, trust;
  };
  // Whether a server passes the policy's checks (docs/network.md, the policy table).
  auto accepts = [](const Policy& p, Kind kind) {
    const bool nothing_checked = p.authentication == 0 && p.allow != 0;
    switch (kind) {
      case kTrusted: return true;
      case kTls10: return p.allow != 0 && !nothing_checked;
      case kSelfSigned: return nothing_checked || (p.allow != 0 && p.trust != 0);
      case kCloses: return false;
      default: return nothing_checked;
    }
  };
  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  const uint32_t peer_flags[] = {kPeerNtlm, kPeerNtlm | kPeerSslOptions, kPeerNtlm | kPeerSslOptions | kPeerEncryptionOptions};
  const char* ssl_lines[] = {"ssl 0 0\n", "ssl 0 1\n", "ssl 1 0\n", "ssl 1 1\n", "ssl none\n"};
  int accepted = 0, refused = 0;  // servers met over TLS
  for (uint32_t encryption = 0; encryption <= 2; ++encryption) {
    for (uint32_t authentication = 0; authentication <= 2; ++authentication) {
      for (uint32_t allow = 0; allow <= 1; ++allow) {
        for (uint32_t trust = 0; trust <= 1; ++trust) {
          const Policy policy{encryption, authentication, allow, trust};
          SetClient(encryption, authentication, allow);
          SetPolicy(kEncryptionClientPolicyKey, u"TrustSelfSigned", trust);
          for (int draw = 0; draw < 2; ++draw) {
            const uint32_t flags = peer_flags[random() % 3];
            const uint32_t server_encryption = random() % 3, server_certificate = random() % 3;
            const bool valid = random() % 2 == 0;
            const uint32_t word = (server_encryption == 1 ? 0x01 : server_encryption == 2 ? 0x02 : 0) |
                                  (valid ? 0x10 : 0) |
                                  (server_certificate == 1 ? 0x20 : server_certificate == 2 ? 0x40 : 0);
            char options[32];
            std::snprintf(options, sizeof options, "options 0x%x\n", word);
            const std::string answers = std::string(options) + ssl_lines[random() % 5];
            bool twin_connected = false, twin_tls = false;
            uint32_t twin_code = 0;
            for (const Server& server : servers) {
              std::ostringstream what;
              what << "ClientEncryption " << encryption << ", CertificateAuthentication " << authentication
                   << (allow ? ", AllowUnverifiedServer" : "") << (trust ? ", TrustSelfSigned" : "") << "; flags 0x"
                   << std::hex << flags << std::dec << ", " << answers << "server " << server.what;
              SCOPED_TRACE(what.str());
              Settings(answers + server.lines);
              RecordPtr record = Record(flags);
              std::unique_ptr<Network::StreamSocket> stream;
              const Common::Error error = Connect(record.get(), stream, nullptr, kConnectLogonOnly);
              const std::string text = Common::ToUtf8(Common::Error::ToText(error));
              const std::string recorded = RecordedToTheEnd();
              // The agent starts its TLS server after any SSL-options reply; "tls" records a handshake
              // that completed.
              const bool tls = recorded.find("\ntls\n") != std::string::npos;
              if (server.kind == kTrusted) {
                twin_connected = error.IsEmpty();
                twin_tls = recorded.find("\ntls\n") != std::string::npos;
                twin_code = error.GetCode();
                if (twin_connected && !twin_tls) {
                  EXPECT_NE(encryption, 2u) << recorded;
                }
                if (!twin_connected) {
                  // Refused by the negotiation, never for its certificate.
                  EXPECT_EQ(error.GetCode(), Network::kErrorSslConnect) << text;
                  EXPECT_EQ(text.find("host name checked"), std::string::npos) << text;
                }
                continue;
              }
              if (!twin_tls) {
                // The negotiation never reached a TLS server: the server makes no difference.
                EXPECT_EQ(error.IsEmpty(), twin_connected) << text;
                EXPECT_EQ(error.GetCode(), twin_code) << text;
                EXPECT_FALSE(tls) << recorded;
                continue;
              }
              if (accepts(policy, server.kind)) {
                EXPECT_TRUE(error.IsEmpty()) << text;
                ++accepted;
                continue;
              }
              ++refused;
              EXPECT_EQ(error.GetCode(), Network::kErrorSslConnect) << text;
              const bool nothing_checked = authentication == 0 && allow != 0;
              const std::string reason = nothing_checked && server.kind == kTls10 ? "handshake failure" : server.reason;
              EXPECT_NE(text.find(reason), std::string::npos) << text;
              if (server.checked) {
                EXPECT_NE(text.find("host name checked: localhost"), std::string::npos) << text;
              }
              EXPECT_EQ(text.find("no certificate sent"), std::string::npos) << text;
              EXPECT_EQ(recorded.find("logon"), std::string::npos) << recorded;
            }
          }
        }
      }
    }
  }
  // The draws reached TLS servers of both outcomes.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

TEST_F(AgentTest, PasswordGoesOnlyOverVerifiedTls) {
  velrun_test::TestCertificates certificates;
  const std::string pem = certificates.Write("host.pem", certificates.Leaf("localhost").Pem());
  Start({"--tls", "file://" + pem});
  RecordPtr record = Record(kPeerSslOptions | kPeerEncryptionOptions | kPeerNtlm);
  record->user_name = u"someone";
  record->password = u"secret-password";
  ComputerIdentifier identifier(record.get());
  identifier.SetPasswordLogon(true);
  const std::string secret_hex = "730065006300720065007400";  // "secr" in UTF-16LE

  // Without TLS nothing secret is sent.
  SetClient(0, 0);
  Settings("options 0x11\n");
  std::unique_ptr<Network::StreamSocket> stream;
  Common::Error error = Connect(record.get(), stream, &Network::GetClientAuthProvider());
  EXPECT_EQ(error.GetCode(), kErrorLogonRefused);
  EXPECT_EQ(Recorded().find("logon"), std::string::npos) << Recorded();

  // Over TLS to the verified host the logon goes out.
  SetClient(1, 1);
  Settings("options 0x31\nssl 0 1\n");
  error = Connect(record.get(), stream, &Network::GetClientAuthProvider());
  EXPECT_TRUE(error.IsEmpty()) << Common::ToUtf8(Common::Error::ToText(error));
  EXPECT_NE(Recorded().find("logon 0 "), std::string::npos) << Recorded();
  EXPECT_NE(Recorded().find(secret_hex), std::string::npos) << Recorded();
}

TEST_F(AgentTest, ReplyCodeThreeRestartsTlsOnlyWhenKeepingTheStream) {
  velrun_test::TestCertificates certificates;
  const std::string pem = certificates.Write("host.pem", certificates.Leaf("localhost").Pem());
  Start({"--tls", "file://" + pem});
  SetClient(1, 1);
  for (uint32_t mode : {kConnectKeep, kConnectLogonOnly}) {
    SCOPED_TRACE(mode);
    Settings("options 0x31\nssl 0 1\nlogon 3\n");
    RecordPtr record = Record(kPeerSslOptions | kPeerEncryptionOptions);
    record->sessions_allowed = false;
    record->password_logon_only = true;
    record->user_name = u"someone";
    record->password = u"secret";
    std::unique_ptr<Network::StreamSocket> stream;
    const Common::Error error = Connect(record.get(), stream, &Network::GetClientAuthProvider(), mode);
    ASSERT_TRUE(error.IsEmpty()) << Common::ToUtf8(Common::Error::ToText(error));
    if (mode == kConnectKeep) {
      EXPECT_TRUE(EchoesOverSession(std::move(stream)));
    }
    stream.reset();
    const bool restarted = Recorded().find("tls restarted") != std::string::npos;
    EXPECT_EQ(restarted, mode == kConnectKeep) << Recorded();
  }
}

// Negotiate whose first step fails, over the process's own handlers for the other methods.
class FailingNegotiate : public Network::ClientAuthProvider {
 public:
  uint16_t GetSupportedMethods() override { return Network::kAuthNegotiateOffered; }
  std::unique_ptr<Network::ClientAuthHandler> CreateHandler(uint16_t method, const Common::WString& target,
                                                            const Common::WString& user,
                                                            const Common::WString& password) override {
    methods.push_back(method);
    if (method == Network::kAuthNegotiateOffered) return std::make_unique<Failing>();
    return Network::GetClientAuthProvider().CreateHandler(method, target, user, password);
  }
  std::vector<uint16_t> methods;

 private:
  class Failing : public Network::ClientAuthHandler {
   public:
    uint32_t GetMaxTokenSize() override { return 16; }
    uint32_t Step(const uint8_t*, uint32_t, uint8_t*, uint32_t*) override { return Network::kStepFailed; }
  };
};

// A Negotiate logon that cannot start falls back to the user name and password when both are set.
TEST_F(AgentTest, FailedNegotiateFallsBackToThePasswordLogon) {
  velrun_test::TestCertificates certificates;
  const std::string pem = certificates.Write("host.pem", certificates.Leaf("localhost").Pem());
  Start({"--tls", "file://" + pem});
  SetClient(1, 1);
  const access_denied_handler_fn previous = set_access_denied_handler(nullptr, false);
  struct Case {
    const char* what;
    const char16_t* password;
    std::vector<uint16_t> methods;
    bool connects;
  };
  const Case cases[] = {
      {"with a password", u"secret", {Network::kAuthNegotiateOffered, Network::kAuthLogon}, true},
      {"without a password", u"", {Network::kAuthNegotiateOffered}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings("options 0x31\nssl 0 1\n");
    RecordPtr record = Record(kPeerSslOptions | kPeerEncryptionOptions | kPeerNegotiateOffered);
    record->user_name = u"someone";
    record->password = c.password;
    FailingNegotiate provider;
    std::unique_ptr<Network::StreamSocket> stream;
    const Common::Error error = Connect(record.get(), stream, &provider);
    EXPECT_EQ(provider.methods, c.methods);
    if (c.connects) {
      ASSERT_TRUE(error.IsEmpty()) << Common::ToUtf8(Common::Error::ToText(error));
      EXPECT_TRUE(Echoes(stream.get()));
      EXPECT_NE(Recorded().find("logon 0 "), std::string::npos) << Recorded();
    } else {
      EXPECT_EQ(error.GetCode(), kErrorLogonRefused);
      EXPECT_EQ(error.GetCause().GetCode(), kErrorNoCredentialsHook);
      EXPECT_EQ(Recorded().find("logon"), std::string::npos) << Recorded();
    }
  }
  set_access_denied_handler(previous, false);
}

// A credentials check names every component in its one logon request and keeps no stream.
TEST_F(AgentTest, LogonOnlyWithTwoComponents) {
  Start();
  Settings("flags 0\n");
  SetClient(0, 0);
  RecordPtr record = MakeRecord(static_cast<uint16_t>(host_->Port("session")), 0, {{1, {1, 4, 0}}, {2, {1, 2, 0}}});
  const ComponentRange wanted[] = {{1, 1, 4}, {2, 1, 1}};
  std::unique_ptr<Network::StreamSocket> stream;
  uint16_t version = 0;
  const Common::Error error = record->Connect(kConnectLogonOnly, wanted, 2, nullptr, stream, version, nullptr);
  ASSERT_TRUE(error.IsEmpty()) << Common::ToUtf8(Common::Error::ToText(error));
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(version, 1);
  // Purpose 1, 8 component bytes, method 0, no token, then 1 at version 4 and 2 at version 1.
  EXPECT_NE(Recorded().find("recv 0 010800000000000100040002000100\n"), std::string::npos) << Recorded();
  EXPECT_EQ(Recorded().find("recv 0 ", Recorded().find("recv 0 ") + 1), std::string::npos) << Recorded();
}

// NTLM through GSSAPI over TCP, against the host's acceptor with users from a file. Runs in a child
// process: gss-ntlmssp leaks what LeakSanitizer sees only with full stacks (as in the handler tests).
TEST_F(AgentTest, NtlmLogonOverTcp) {
  if ((Network::GetClientAuthProvider().GetSupportedMethods() & Network::kAuthNtlmOffered) == 0 ||
      (Network::GetServerAuthProvider().GetSupportedMethods() & Network::kAuthNtlmOffered) == 0)
    GTEST_SKIP() << "GSSAPI offers no NTLM mechanism here";
  const std::string test = "AgentTest.NtlmLogonOverTcp";
  if (!velrun_test::ChildTestWanted(test)) {
    std::ofstream(dir_ + "/users") << "TESTDOM:alice:secret\n";
    std::ofstream(dir_ + "/lsan") << "leak:gssntlmssp.so\n";
    std::string output;
    EXPECT_EQ(velrun_test::RunTestInChild(test,
                                          {"NTLM_USER_FILE=" + dir_ + "/users",
                                           "ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0",
                                           "LSAN_OPTIONS=suppressions=" + dir_ + "/lsan"},
                                          dir_ + "/out", &output),
              0)
        << output;
    return;
  }
  Start();
  SetClient(0, 0);
  const access_denied_handler_fn previous = set_access_denied_handler(nullptr, false);
  for (const char16_t* password : {u"secret", u"wrong"}) {
    const bool right = Common::WString(password) == u"secret";
    SCOPED_TRACE(right ? "right password" : "wrong password");
    Settings("flags 0x09\n");
    RecordPtr record = Record(kPeerNtlm | kPeerNtlmOffered);
    record->user_name = u"TESTDOM\\alice";
    record->password = password;
    std::unique_ptr<Network::StreamSocket> stream;
    const Common::Error error = Connect(record.get(), stream, &Network::GetClientAuthProvider());
    const std::string recorded = RecordedWith(right ? "session" : "reply 2");
    EXPECT_NE(recorded.find("logon 8 "), std::string::npos) << recorded;
    if (right) {
      ASSERT_TRUE(error.IsEmpty()) << Common::ToUtf8(Common::Error::ToText(error));
      EXPECT_TRUE(Echoes(stream.get()));
      EXPECT_NE(recorded.find("recv 1 "), std::string::npos) << recorded;  // the continuation
      EXPECT_NE(recorded.find("reply 0"), std::string::npos) << recorded;
    } else {
      EXPECT_EQ(error.GetCode(), kErrorLogonRefused);
      EXPECT_EQ(error.GetCause().GetCode(), kErrorNoCredentialsHook);
    }
  }
  set_access_denied_handler(previous, false);
}

int hook_calls = 0;
bool hook_answer = true;
bool SetGoodCredentials(i_dir* directory, const Common::WChar* user) {
  ++hook_calls;
  EXPECT_EQ(Common::WString(user), u"first");
  if (!hook_answer) return false;
  spwd_request request{};
  request.code = control_spwd;
  request.user = u"second";
  request.password = u"right";
  directory->control(&request);
  return directory->ok();
}

TEST_F(AgentTest, RefusedLogonAsksTheCredentialsHookAndRetries) {
  velrun_test::TestCertificates certificates;
  const std::string pem = certificates.Write("host.pem", certificates.Leaf("localhost").Pem());
  Start({"--tls", "file://" + pem});
  SetClient(1, 1);
  struct Case {
    const char* what;
    bool hook;
    bool answer;
    uint32_t cause;  // 0: connected
  };
  const Case cases[] = {
      {"hook gives new credentials", true, true, 0},
      {"hook declines", true, false, kErrorCredentialsDeclined},
      {"no hook", false, true, kErrorNoCredentialsHook},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings("options 0x31\nssl 0 1\nlogon 2 0\n");
    RecordPtr record = Record(kPeerSslOptions | kPeerEncryptionOptions | kPeerNtlm);
    record->user_name = u"first";
    record->password = u"wrong";
    record->password_logon_only = true;
    hook_calls = 0;
    hook_answer = c.answer;
    const access_denied_handler_fn previous = set_access_denied_handler(c.hook ? SetGoodCredentials : nullptr, false);
    std::unique_ptr<Network::StreamSocket> stream;
    const Common::Error error = Connect(record.get(), stream, &Network::GetClientAuthProvider());
    set_access_denied_handler(previous, false);
    EXPECT_EQ(hook_calls, c.hook ? 1 : 0);
    if (c.cause == 0) {
      ASSERT_TRUE(error.IsEmpty()) << Common::ToUtf8(Common::Error::ToText(error));
      EXPECT_TRUE(Echoes(stream.get()));
      EXPECT_EQ(record->user_name, u"second");
      EXPECT_EQ(record->password, u"right");
      // The second logon carried the new user name ("second" in UTF-16LE).
      EXPECT_NE(Recorded().find("7300650063006f006e006400"), std::string::npos) << Recorded();
    } else {
      EXPECT_EQ(error.GetCode(), kErrorLogonRefused);
      EXPECT_EQ(error.GetCause().GetCode(), c.cause);
      EXPECT_EQ(record->user_name, u"first");
    }
  }
}

TEST(ComputerSubdirTest, SetCredentialsRequest) {
  RecordPtr record = MakeRecord(9, 0);
  record->user_name = u"old";
  record->password = u"old";
  ComputerBrowserPrivateData* engine = new ComputerBrowserPrivateData();
  engine->Adopt(record.get());
  ComputerSubdir directory(record.get());
  engine->Release();
  spwd_request request{};
  request.code = control_spwd;
  request.user = u"kept";
  request.password = nullptr;
  directory.control(&request);
  EXPECT_TRUE(directory.ok());
  EXPECT_EQ(record->user_name, u"kept");
  EXPECT_EQ(record->password, u"");
  control_request other{control_code("GSYP")};
  directory.control(&other);
  EXPECT_FALSE(directory.ok());
  EXPECT_EQ(Common::WString(directory.path()), u"localhost");
}

}  // namespace
