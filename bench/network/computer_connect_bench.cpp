// Connecting to a computer, against the test host's agent on 127.0.0.1: a connect by the session
// route once the first logon made the session (a new channel, as each remote call after the first
// logon) beside a plain TCP connect and close to the same listener, and a first connect (TCP,
// negotiation, TLS with the host's certificate, logon) beside a plain OpenSSL client handshake
// with the same certificate against the host's TLS listener. At the end the program prints each
// ratio (ours / plain). The host is velrun_test_host beside this program or VELRUN_TEST_HOST.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "network/computer_identifier.h"
#include "network/encryption_negotiation.h"
#include "network/socket.h"
#include "support/test_certificates.h"
#include "support/test_host.h"
#include "windows/registry.h"

namespace {

std::map<std::string, double>& Results() {
  static auto* results = new std::map<std::string, double>();
  return *results;
}

struct RatioPrinter {
  ~RatioPrinter() {
    const std::pair<const char*, const char*> pairs[] = {{"session_route", "plain_tcp_connect"},
                                                         {"first_connect", "plain_tls_handshake"}};
    for (const auto& p : pairs) {
      auto ours = Results().find(p.first), plain = Results().find(p.second);
      if (ours != Results().end() && plain != Results().end() && plain->second > 0)
        std::printf("ratio %s / %s: %.2f\n", p.first, p.second, ours->second / plain->second);
    }
  }
} g_printer;

void Record(benchmark::State& state, const std::string& name, std::chrono::steady_clock::time_point start) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (state.iterations() > 0) Results()[name] = seconds / state.iterations();
}

// The registry, certificates and two hosts (one in clear, one with TLS), made once.
class Setup {
 public:
  Setup() : leaf_(certificates_.Leaf("localhost")) {
    ::signal(SIGPIPE, SIG_IGN);
    char folder[] = "/tmp/velrun-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    folder_ = folder;
    ::setenv("VELRUN_REGISTRY_DIR", folder_.c_str(), 1);
    pem_ = certificates_.Write("host.pem", leaf_.Pem());
    root_ = certificates_.Write("root.pem", velrun_test::PemOf(certificates_.root.certificate.get()));
    std::ofstream(folder_ + "/clear") << "flags 0\n";
    std::ofstream(folder_ + "/tls") << "options 0x31\nssl 0 1\n";
    clear_ = std::make_unique<velrun_test::TestHost>(std::vector<std::string>{"--agent", folder_ + "/clear"});
    tls_ = std::make_unique<velrun_test::TestHost>(
        std::vector<std::string>{"--agent", folder_ + "/tls", "--tls", "file://" + pem_});
  }
  ~Setup() {
    clear_.reset();
    tls_.reset();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  bool Ready() const { return clear_ != nullptr && clear_->Started() && tls_ != nullptr && tls_->Started(); }
  int Port(bool tls) const { return (tls ? tls_ : clear_)->Port("session"); }
  // Points the client at one host: in clear without encryption, or TLS with a verified server.
  void Use(bool tls) {
    Windows::Registry registry(Windows::HkeyLocalMachine(), 1);
    registry.WriteDword(u"SOFTWARE\\Velmora\\Agent", u"ServerTCPPort", static_cast<uint32_t>(Port(tls)));
    registry.WriteDword(kEncryptionClientPolicyKey, u"ClientEncryption", tls ? 1 : 0);
    registry.WriteDword(kEncryptionClientPolicyKey, u"CertificateAuthentication", tls ? 1 : 0);
  }
  ComputerIdentifierPrivateData* Record(bool tls, uint32_t flags) {
    auto* record = new ComputerIdentifierPrivateData();
    record->addresses.push_back(Network::SocketAddress::FromText("127.0.0.1", static_cast<uint16_t>(Port(tls))));
    record->peer_flags = flags;
    record->components = {{1, {1, 4, 0}}};
    record->service_class = "VelmoraAgent";
    record->host_name = u"localhost";
    record->reported_name = u"localhost";
    return record;
  }
  const std::string& RootPem() const { return root_; }

 private:
  velrun_test::TestCertificates certificates_;
  velrun_test::TestIdentity leaf_;
  std::string folder_, pem_, root_;
  std::unique_ptr<velrun_test::TestHost> clear_, tls_;
};

Setup& TheSetup() {
  static auto* setup = new Setup();
  return *setup;
}

Common::Error Connect(ComputerIdentifierPrivateData* record, std::unique_ptr<Network::StreamSocket>& stream) {
  const ComponentRange range{1, 1, 4};
  uint16_t version = 0;
  return record->Connect(kConnectKeep, &range, 1, nullptr, stream, version, nullptr);
}

// The floor: a TCP connect to a listener of this process that accepts and closes on a thread of its
// own (the host's listener starts an agent thread per connection, which is no part of a connect).
void BM_PlainTcpConnect(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Network::SocketAddress target = Network::SocketAddress::FromText("127.0.0.1", 0);
  ::bind(listener, target.Native(), target.length);
  ::listen(listener, SOMAXCONN);
  target = Network::SocketAddress::Local(listener);
  std::thread acceptor([listener] {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) break;
      ::close(fd);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, target.Native(), target.length) != 0) state.SkipWithError("connect");
    ::close(fd);
  }
  Record(state, "plain_tcp_connect", start);
  ::shutdown(listener, SHUT_RDWR);
  acceptor.join();
  ::close(listener);
}

void BM_SessionRouteConnect(benchmark::State& state) {
  Setup& setup = TheSetup();
  if (!setup.Ready()) return state.SkipWithError("no test host");
  setup.Use(false);
  ComputerIdentifierPrivateData* record = setup.Record(false, 0);
  std::unique_ptr<Network::StreamSocket> first;
  if (Connect(record, first)) {
    record->Release();
    return state.SkipWithError("first connect failed");
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::unique_ptr<Network::StreamSocket> channel;
    if (Connect(record, channel) || channel == nullptr) state.SkipWithError("connect");
  }
  Record(state, "session_route", start);
  first.reset();
  record->Release();
}

void BM_PlainTlsHandshake(benchmark::State& state) {
  Setup& setup = TheSetup();
  if (!setup.Ready()) return state.SkipWithError("no test host");
  setup.Use(true);
  // The host starts TLS when the client asks for it: the same messages as ours, then the handshake
  // by a plain OpenSSL client verifying the same chain and name.
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_load_verify_locations(context, setup.RootPem().c_str(), nullptr);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  const Network::SocketAddress target =
      Network::SocketAddress::FromText("127.0.0.1", static_cast<uint16_t>(setup.Port(true)));
  // Type 2 (start TLS): u32 frame length 5, u16 type 2, u16 body length 1, "requires" 0.
  const uint8_t start_tls[] = {5, 0, 0, 0, 2, 0, 1, 0, 0};
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint8_t reply[10];
    if (::connect(fd, target.Native(), target.length) != 0 || ::write(fd, start_tls, sizeof start_tls) != 9 ||
        ::recv(fd, reply, sizeof reply, MSG_WAITALL) != 10) {
      state.SkipWithError("io");
      ::close(fd);
      break;
    }
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    SSL_set1_host(ssl, "localhost");
    SSL_set_tlsext_host_name(ssl, "localhost");
    if (SSL_connect(ssl) != 1) state.SkipWithError("handshake");
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(fd);
  }
  Record(state, "plain_tls_handshake", start);
  SSL_CTX_free(context);
}

void BM_FirstConnect(benchmark::State& state) {
  Setup& setup = TheSetup();
  if (!setup.Ready()) return state.SkipWithError("no test host");
  setup.Use(true);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ComputerIdentifierPrivateData* record = setup.Record(true, kPeerSslOptions | kPeerEncryptionOptions);
    std::unique_ptr<Network::StreamSocket> stream;
    if (Connect(record, stream) || stream == nullptr) state.SkipWithError("connect");
    stream.reset();
    record->Release();
  }
  Record(state, "first_connect", start);
}

BENCHMARK(BM_PlainTcpConnect)->UseRealTime();
BENCHMARK(BM_SessionRouteConnect)->UseRealTime();
BENCHMARK(BM_PlainTlsHandshake)->UseRealTime();
BENCHMARK(BM_FirstConnect)->UseRealTime();

}  // namespace
