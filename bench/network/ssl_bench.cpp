// The TLS client beside a plain OpenSSL client loop on the same kind of socket (TCP 127.0.0.1),
// against the same plain OpenSSL server, suite (TLS 1.3's default) and key (P-256, its chain
// verified against the same test root and host name): full handshakes, and 1 MiB sent and
// received through an open stream. At the end the program prints each ratio (ours / plain).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "network/ssl/ssl.h"
#include "network/tcp_socket.h"
#include "support/test_certificates.h"

namespace {

constexpr size_t kMegabyte = 1 << 20;

std::map<std::string, double>& Results() {
  static auto* results = new std::map<std::string, double>();
  return *results;
}

struct RatioPrinter {
  ~RatioPrinter() {
    for (const char* what : {"handshake", "send_1MiB", "receive_1MiB"}) {
      auto ours = Results().find(std::string("ours/") + what), plain = Results().find(std::string("plain/") + what);
      if (ours != Results().end() && plain != Results().end() && plain->second > 0)
        std::printf("ratio %s ours / plain OpenSSL: %.2f\n", what, ours->second / plain->second);
    }
  }
} g_printer;

void Record(benchmark::State& state, const std::string& name, std::chrono::steady_clock::time_point start) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (state.iterations() > 0) Results()[name] = seconds / state.iterations();
}

// The test root, the server's leaf for "localhost" and a plain OpenSSL server on 127.0.0.1 that
// serves one connection at a time: after the handshake each byte 's' is answered by reading 1 MiB
// and writing one byte, each 'r' by writing 1 MiB.
class Server {
 public:
  Server() : leaf_(certificates_.Leaf("localhost")) {
    // A client that leaves right after its handshake must not end the program with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, 16);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context_, leaf_.certificate.get());
    SSL_CTX_use_PrivateKey(context_, leaf_.key.get());
    thread_ = std::thread([this] { Serve(); });
  }
  ~Server() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(context_);
  }
  uint16_t Port() const { return port_; }
  X509* Root() const { return certificates_.root.certificate.get(); }

 private:
  void Serve() {
    std::vector<char> buffer(kMegabyte);
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd == -1) return;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      SSL* ssl = SSL_new(context_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        char command;
        while (SSL_read(ssl, &command, 1) == 1) {
          if (command == 's') {
            size_t got = 0;
            while (got < kMegabyte) {
              const int n = SSL_read(ssl, buffer.data(), static_cast<int>(kMegabyte - got));
              if (n <= 0) break;
              got += static_cast<size_t>(n);
            }
            SSL_write(ssl, "k", 1);
          } else if (command == 'r') {
            SSL_write(ssl, buffer.data(), static_cast<int>(kMegabyte));
          }
        }
      }
      SSL_free(ssl);
      ERR_clear_error();
      ::close(fd);
    }
  }

  velrun_test::TestCertificates certificates_;
  velrun_test::TestIdentity leaf_;
  int listener_ = -1;
  uint16_t port_ = 0;
  SSL_CTX* context_ = nullptr;
  std::thread thread_;
};

Server& TheServer() {
  static Server* server = new Server();
  return *server;
}

int ConnectTcp(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

// The plain client's context, made once and shared by its connections as the TLS client shares
// its own: verifying the chain against the test root.
SSL_CTX* PlainContext(Server& server) {
  static SSL_CTX* context = [&server] {
    SSL_CTX* made = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(made), server.Root());
    SSL_CTX_set_verify(made, SSL_VERIFY_PEER, nullptr);
    return made;
  }();
  return context;
}

// The plain client: a connection on the shared context, verifying the chain and the host name.
struct PlainClient {
  explicit PlainClient(Server& server) {
    context = PlainContext(server);
    fd = ConnectTcp(server.Port());
    ssl = SSL_new(context);
    SSL_set1_host(ssl, "localhost");
    SSL_set_fd(ssl, fd);
    connected = SSL_connect(ssl) == 1;
  }
  ~PlainClient() {
    SSL_free(ssl);
    ::close(fd);
  }
  SSL_CTX* context;
  SSL* ssl;
  int fd;
  bool connected;
};

std::unique_ptr<Network::SSLClient> OurClient(Server& server) {
  Network::SSLClientSettings settings;
  settings.certificate_mode = Network::kCertificateModeVerify;
  settings.certificate_check = std::make_shared<Network::CheckCertificateAgainstHostname>(u"localhost");
  auto carrier = std::make_unique<Network::TCPSocket>(Network::SocketAddress::FromText("127.0.0.1", server.Port()), 0);
  carrier->SetNoDelay(true);
  return Network::CreateSSLClient(settings, std::move(carrier));
}

void BM_PlainHandshake(benchmark::State& state) {
  Server& server = TheServer();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    PlainClient client(server);
    if (!client.connected) state.SkipWithError("handshake");
  }
  Record(state, "plain/handshake", start);
}

void BM_OurHandshake(benchmark::State& state) {
  Server& server = TheServer();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    try {
      OurClient(server);
    } catch (const Common::Error&) {
      state.SkipWithError("handshake");
    }
  }
  Record(state, "ours/handshake", start);
}

bool PlainReadAll(SSL* ssl, char* data, size_t size) {
  while (size > 0) {
    const int n = SSL_read(ssl, data, static_cast<int>(size));
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void BM_PlainSend(benchmark::State& state) {
  PlainClient client(TheServer());
  std::vector<char> data(kMegabyte, 'd');
  char ack;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (SSL_write(client.ssl, "s", 1) != 1 || SSL_write(client.ssl, data.data(), static_cast<int>(kMegabyte)) <= 0 ||
        !PlainReadAll(client.ssl, &ack, 1))
      state.SkipWithError("io");
  }
  Record(state, "plain/send_1MiB", start);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMegabyte));
}

void BM_OurSend(benchmark::State& state) {
  auto client = OurClient(TheServer());
  std::vector<char> data(kMegabyte, 'd');
  char ack;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!client->SendBytes("s", 1) || !client->SendBytes(data.data(), static_cast<uint32_t>(kMegabyte)) ||
        client->ReceiveBytes(&ack, 1, false) != 1)
      state.SkipWithError("io");
  }
  Record(state, "ours/send_1MiB", start);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMegabyte));
}

void BM_PlainReceive(benchmark::State& state) {
  PlainClient client(TheServer());
  std::vector<char> data(kMegabyte);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (SSL_write(client.ssl, "r", 1) != 1 || !PlainReadAll(client.ssl, data.data(), kMegabyte))
      state.SkipWithError("io");
  }
  Record(state, "plain/receive_1MiB", start);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMegabyte));
}

void BM_OurReceive(benchmark::State& state) {
  auto client = OurClient(TheServer());
  std::vector<char> data(kMegabyte);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!client->SendBytes("r", 1) ||
        client->ReceiveBytes(data.data(), static_cast<uint32_t>(kMegabyte), false) != kMegabyte)
      state.SkipWithError("io");
  }
  Record(state, "ours/receive_1MiB", start);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMegabyte));
}

BENCHMARK(BM_PlainHandshake)->UseRealTime();
BENCHMARK(BM_OurHandshake)->UseRealTime();
BENCHMARK(BM_PlainSend)->UseRealTime();
BENCHMARK(BM_OurSend)->UseRealTime();
BENCHMARK(BM_PlainReceive)->UseRealTime();
BENCHMARK(BM_OurReceive)->UseRealTime();

}  // namespace
