// Sessions over TLS against the test host's --tls listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/text.h"
#include "network/channel.h"
#include "network/interruptible_socket.h"
#include "network/session.h"
#include "network/ssl/ssl.h"
#include "network/tcp_socket.h"
#include "support/test_certificates.h"
#include "support/test_host.h"

namespace {

using velrun_test::TestCertificates;
using velrun_test::TestHost;

std::unique_ptr<Network::StreamSocket> Tcp(const TestHost& host) {
  Network::TCPSocket probe(Network::SocketAddress::FromText("127.0.0.1", static_cast<uint16_t>(host.Port("session"))),
                           5000);
  std::vector<uint8_t> description;
  Network::SocketDescriptorPtr descriptor;
  probe.Detach(&description, &descriptor);
  if (descriptor == nullptr || !descriptor->IsValid()) return nullptr;
  return std::make_unique<Network::InterruptibleSocketImpl>(descriptor->ReleaseSocket());
}

Network::SSLClientSettings Expecting(const std::string& host) {
  Network::SSLClientSettings settings;
  settings.certificate_mode = Network::kCertificateModeVerify;
  settings.certificate_check = std::make_shared<Network::CheckCertificateAgainstHostname>(Common::FromUtf8(host));
  return settings;
}

TEST(SslHost, SessionChannelsOnSeveralThreadsOverTls) {
  TestCertificates certificates;
  const std::string pem = certificates.Write("host.pem", certificates.Leaf("localhost").Pem());
  TestHost host({"--tls", "file://" + pem});
  ASSERT_TRUE(host.Started()) << host.Output();

  // A client that expects another host is refused; the host serves the next one.
  auto carrier = Tcp(host);
  ASSERT_NE(carrier, nullptr);
  try {
    Network::CreateSSLClient(Expecting("other.example"), std::move(carrier));
    ADD_FAILURE();
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), Network::kErrorSslConnect);
  }

  for (int round = 0; round < 3; ++round) {
    std::shared_ptr<Network::Session> session =
        Network::CreateSession(Network::CreateSSLClient(Expecting("localhost"), Tcp(host)), nullptr, nullptr, 0,
                               std::make_unique<Network::DefaultBufferAllocator>());
    std::vector<std::thread> threads;
    std::vector<int> intact(6, 0);
    for (size_t t = 0; t < intact.size(); ++t) {
      threads.emplace_back([&session, &intact, t] {
        std::unique_ptr<Network::ChannelProxy> channel = session->OpenChannel("echo", 4, true);
        if (channel == nullptr) return;
        std::string data(200000 + t * 777, '\0');
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 31 + t) % 253);
        std::thread writer([&] {
          for (size_t at = 0; at < data.size(); at += 4093) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(4093, data.size() - at));
            if (!channel->Send(data.data() + at, n, nullptr, 0, nullptr, 0)) return;
          }
        });
        std::string back(data.size(), '\0');
        const uint32_t got = channel->Receive(&back[0], static_cast<uint32_t>(back.size()), nullptr, 0, false);
        writer.join();
        intact[t] = got == data.size() && back == data;
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < intact.size(); ++t) EXPECT_TRUE(intact[t]) << "round " << round << " channel " << t;
    session->Close();
  }
  EXPECT_EQ(host.Stop(), 0);
}

TEST(SslHost, RefusesACertificateWithoutKey) {
  TestCertificates certificates;
  const std::string pem = certificates.Write("bare.pem", velrun_test::PemOf(certificates.root.certificate.get()));
  TestHost host({"--tls", "file://" + pem});
  EXPECT_FALSE(host.Started());
  EXPECT_EQ(host.Stop(), 1);
}

}  // namespace
