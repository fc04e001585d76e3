#include "connectivity/packet_processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/text.h"
#include "common/watchdog.h"
#include "support/packet_peer.h"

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

// A handler whose OnPacket throws what it is given.
class ThrowingHandler : public PacketHandler {
 public:
  void OnPacket(uint8_t, const uint64_t&, const uint8_t*, uint32_t) override { throw std::out_of_range("stoi"); }
  void OnClosed() override { ++closed; }
  void OnError(const Common::Error& error) override {
    std::lock_guard<std::mutex> hold(mutex);
    errors.push_back(error);
  }
  std::atomic<int> closed{0};
  std::mutex mutex;
  std::vector<Common::Error> errors;
};

TEST(PacketProcessorTest, AForeignExceptionOfTheHandlerEndsTheLinkWithItsText) {
  TestSupport::Watchdog watchdog;
  velrun_test::PacketPeer peer;
  auto processor = std::make_shared<PacketProcessor>(peer.TakeStream());
  auto handler = std::make_shared<ThrowingHandler>();
  processor->SetPacketHandler(handler);
  processor->StartReader();
  ASSERT_TRUE(peer.Send({2, 0x5F3B, kPacketRequest, 5, {1}}));
  EXPECT_TRUE(peer.SeesEnd());
  ASSERT_TRUE(Eventually([&] { return handler->closed.load() == 1; }));
  EXPECT_TRUE(processor->IsStopped());
  {
    std::lock_guard<std::mutex> hold(handler->mutex);
    ASSERT_EQ(handler->errors.size(), 1u);
    EXPECT_EQ(handler->errors[0].GetCode(), kErrorConnectivity);
    EXPECT_EQ(Common::ToUtf8(handler->errors[0].GetText()), "stoi");
  }
  PacketProcessor::ReleaseWhenFinished(std::move(processor));
}

}  // namespace
}  // namespace Connectivity
