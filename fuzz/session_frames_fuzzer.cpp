// Fuzzes the session frame reader: the input is what the peer sends. Channels the peer opens are
// kept and, once the session has ended, read to their end. Any input must end the session without
// a fault, and allocate nothing from a length a frame claims.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/message_catalogue.h"
#include "common/sync.h"
#include "network/channel.h"
#include "network/memory_stream.h"
#include "network/session.h"

namespace {

class Keep : public Network::Session::OnChannelCallback {
 public:
  void OnChannel(Network::Session*, std::unique_ptr<Network::ChannelProxy> proxy, const uint8_t*, size_t) override {
    channels.push_back(std::move(proxy));
  }
  std::vector<std::unique_ptr<Network::ChannelProxy>> channels;
};

class Ended : public Network::Session::StatusCallback {
 public:
  void OnOpened(Network::Session*, const std::shared_ptr<Network::Session>&, uint32_t) override {}
  void OnClosed(Network::Session*) override { closed.Set(); }
  Common::Event closed{true, false};
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks how many bytes one read of the carrier delivers.
  const size_t chunk = 1 + data[0] % 64;
  Keep keep;
  auto ended = std::make_shared<Ended>();
  std::shared_ptr<Network::Session> session = Network::CreateSession(
      std::make_unique<velrun_test::MemoryStream>(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), chunk),
      &keep, ended, 0, std::make_unique<Network::DefaultBufferAllocator>());
  if (!ended->closed.Wait()) __builtin_trap();
  char buffer[512];
  for (auto& channel : keep.channels) {
    while (channel->Receive(buffer, sizeof(buffer), nullptr, 0, false) != 0) {
    }
  }
  keep.channels.clear();
  session->Close();
  return 0;
}
