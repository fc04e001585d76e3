#include "connectivity/packet_processor.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "common/error.h"
#include "common/watchdog.h"
#include "network/channel.h"
#include "network/interruptible_socket.h"
#include "network/session.h"
#include "network/wire.h"

namespace Connectivity {
namespace {

// A processor whose reader runs until its gate opens; the gate is outside the processor, so the
// test can end the reader after the processor was handed over.
class GatedProcessor : public PacketProcessor {
 public:
  GatedProcessor(Common::DeferredReleaseService& service, Common::Event& gate)
      : PacketProcessor(nullptr, service), gate_(gate) {}
  void Start() { StartReaderThread(); }

  Common::Event entered{true, false};

 private:
  void ReaderLoop() override {
    entered.Set();
    gate_.TimedWait(20000);
    // Still touches the processor while it winds down.
    entered.Reset();
  }

  Common::Event& gate_;
};

template <typename Pred>
bool Eventually(Pred done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

TEST(PacketProcessorTest, AHandedOverProcessorLivesUntilItsReaderEnds) {
  TestSupport::Watchdog watchdog;
  Common::DeferredReleaseService service;
  Common::Event gate(true, false);
  auto processor = std::make_shared<GatedProcessor>(service, gate);
  std::weak_ptr<GatedProcessor> alive = processor;
  processor->Start();
  processor->Start();  // the reader starts once
  ASSERT_TRUE(processor->entered.TimedWait(20000));
  EXPECT_EQ(service.BusyCount(), 1u);

  PacketProcessor::ReleaseWhenFinished(std::move(processor));
  EXPECT_EQ(service.BusyCount(), 0u);
  EXPECT_EQ(service.QueueLength(), 1u);
  service.ProcessQueue();  // the reader still runs: the entry stays
  EXPECT_FALSE(alive.expired());

  gate.Set();
  EXPECT_TRUE(Eventually([&] {
    service.ProcessQueue();
    return alive.expired();
  }));
  EXPECT_EQ(service.QueueLength(), 0u);
}

TEST(PacketProcessorTest, AProcessorWithoutReaderGoesAtOnceAndShutdownWaitsForReaders) {
  TestSupport::Watchdog watchdog;
  Common::DeferredReleaseService service;
  Common::Event gate(true, false);
  auto idle = std::make_shared<GatedProcessor>(service, gate);
  std::weak_ptr<GatedProcessor> idle_alive = idle;
  PacketProcessor::ReleaseWhenFinished(std::move(idle));
  EXPECT_TRUE(idle_alive.expired());
  EXPECT_EQ(service.QueueLength(), 0u);

  auto reading = std::make_shared<GatedProcessor>(service, gate);
  std::weak_ptr<GatedProcessor> reading_alive = reading;
  reading->Start();
  ASSERT_TRUE(reading->entered.TimedWait(20000));
  PacketProcessor::ReleaseWhenFinished(std::move(reading));
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.Set();
  });
  service.Shutdown();
  opener.join();
  EXPECT_TRUE(reading_alive.expired());

  // After shutdown no reader starts.
  GatedProcessor late(service, gate);
  try {
    late.Start();
    ADD_FAILURE() << "a reader started after shutdown";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), Common::kErrorDeferredReleaseStopped);
  }
}

// The peer's session keeps the channel the client opens.
class KeptChannel : public Network::Session::OnChannelCallback {
 public:
  void OnChannel(Network::Session*, std::unique_ptr<Network::ChannelProxy> proxy, const uint8_t*, size_t) override {
    std::lock_guard<std::mutex> hold(mutex_);
    channel_ = std::move(proxy);
  }
  std::unique_ptr<Network::ChannelProxy> Take() {
    std::unique_ptr<Network::ChannelProxy> taken;
    Eventually([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      if (taken == nullptr) taken = std::move(channel_);
      return taken != nullptr;
    });
    return taken;
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<Network::ChannelProxy> channel_;
};

class CountingHandler : public PacketHandler {
 public:
  void OnPacket(uint8_t kind, const uint64_t&, const uint8_t*, uint32_t) override {
    last_kind = kind;
    ++packets;
  }
  void OnClosed() override { ++closed; }
  void OnError(const Common::Error&) override { ++errors; }
  std::atomic<uint8_t> last_kind{0};
  std::atomic<int> packets{0};
  std::atomic<int> closed{0};
  std::atomic<int> errors{0};
};

// Over a session's channel the reader thread starts only once the channel has something to read:
// the first packet, or the channel's end. A processor shut down before then starts none, and one
// whose service refuses the start stops and says so.
TEST(PacketProcessorTest, OnAChannelTheReaderStartsWhenTheFirstDataArrives) {
  enum class Case { kData, kPeerRemoves, kShutDownBefore, kServiceStopped };
  for (const Case which : {Case::kData, Case::kPeerRemoves, Case::kShutDownBefore, Case::kServiceStopped}) {
    SCOPED_TRACE(static_cast<int>(which));
    TestSupport::Watchdog watchdog;
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    KeptChannel kept;
    std::shared_ptr<Network::Session> peer =
        Network::CreateSession(std::make_unique<Network::InterruptibleSocketImpl>(ends[1]), &kept, nullptr, 0,
                               std::make_unique<Network::DefaultBufferAllocator>());
    std::shared_ptr<Network::Session> client =
        Network::CreateSession(std::make_unique<Network::InterruptibleSocketImpl>(ends[0]), nullptr, nullptr, 0,
                               std::make_unique<Network::DefaultBufferAllocator>());
    std::unique_ptr<Network::ChannelProxy> mine = client->OpenChannel("p", 1, true);
    std::unique_ptr<Network::ChannelProxy> theirs = kept.Take();
    ASSERT_TRUE(mine != nullptr && theirs != nullptr);

    Common::DeferredReleaseService service;
    auto processor = std::make_shared<PacketProcessor>(std::move(mine), service);
    auto handler = std::make_shared<CountingHandler>();
    processor->SetPacketHandler(handler);
    processor->StartReader();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(service.BusyCount(), 0u);

    if (which == Case::kShutDownBefore) processor->Shutdown();
    if (which == Case::kServiceStopped) service.Shutdown();
    if (which == Case::kPeerRemoves) {
      theirs.reset();
    } else {
      uint8_t packet[kPacketHeaderSize + kPacketLengthSize + 2];
      PacketHeader header;
      header.kind = kPacketOneWay;
      header.id = 9;
      header.Encode(packet);
      Network::StoreLE32(packet + kPacketHeaderSize, 2);
      packet[kPacketHeaderSize + kPacketLengthSize] = 'o';
      packet[kPacketHeaderSize + kPacketLengthSize + 1] = 'k';
      // After the shutdown the channel is gone: the send may fail.
      const bool sent = theirs->Send(packet, sizeof packet, nullptr, 0, nullptr, 0);
      if (which != Case::kShutDownBefore) {
        ASSERT_TRUE(sent);
      }
    }
    switch (which) {
      case Case::kData:
        ASSERT_TRUE(Eventually([&] { return service.BusyCount() == 1u; }));
        EXPECT_TRUE(Eventually([&] { return handler->packets.load() == 1; }));
        EXPECT_EQ(handler->last_kind.load(), kPacketOneWay);
        break;
      case Case::kPeerRemoves:
        EXPECT_TRUE(Eventually([&] { return handler->closed.load() == 1; }));
        break;
      case Case::kShutDownBefore:
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(service.BusyCount(), 0u);
        EXPECT_EQ(handler->closed.load(), 0);
        break;
      case Case::kServiceStopped:
        EXPECT_TRUE(Eventually([&] { return handler->closed.load() == 1; }));
        EXPECT_TRUE(processor->IsStopped());
        break;
    }
    processor->Shutdown();
    PacketProcessor::ReleaseWhenFinished(std::move(processor));
    service.Shutdown();
    EXPECT_EQ(handler->errors.load(), which == Case::kServiceStopped ? 1 : 0);
    theirs.reset();
    client->Close();
    peer->Close();
  }
}

}  // namespace
}  // namespace Connectivity
