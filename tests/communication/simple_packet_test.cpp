#include "communication/simple_packet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Communication {
namespace {

// Byte i of the buffers of `seed` is the low byte of `seed + i`, which is Ramp()[seed + i]. The
// copies and compares run as library calls: a byte loop in this unoptimised, sanitized test took
// most of a minute over the 600 buffers of up to 3 MiB below.
const uint8_t* Ramp() {
  static const std::vector<uint8_t> ramp = [] {
    std::vector<uint8_t> bytes(256 + (3u << 20) + 1);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
  }();
  return ramp.data();
}

// A buffer of `size` bytes of `seed`'s pattern.
std::unique_ptr<SimplePacket> Filled(uint32_t size, uint8_t seed) {
  auto packet = std::make_unique<SimplePacket>();
  packet->ResetUncleared(size);
  packet->Append(Ramp() + seed, size);
  return packet;
}

bool Intact(const SimplePacket& packet, uint8_t seed) {
  return std::memcmp(packet.GetData(), Ramp() + seed, packet.GetFill()) == 0;
}

// Large buffers come from and go back to a per-thread cache: made on some threads and released on
// others (whose caches then hand them out again), none is handed out twice while in use.
TEST(SimplePacketTest, LargeBuffersMadeOnOneThreadAndDroppedOnAnotherStayWhole) {
  struct Item {
    std::unique_ptr<SimplePacket> packet;
    uint8_t seed;
  };
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Item> queue;
  int producers_left = 4;
  std::atomic<int> broken{0};
  const uint32_t sizes[] = {64 * 1024, 64 * 1024 + 1, 200 * 1024, 1 << 20, 3 << 20, 100};

  std::vector<std::thread> threads;
  for (int p = 0; p < 4; ++p) {
    threads.emplace_back([&, p] {
      std::deque<Item> own;  // kept for a while, while this thread's cache serves others
      for (int n = 0; n < 150; ++n) {
        const uint8_t seed = static_cast<uint8_t>(p * 50 + n);
        std::unique_ptr<SimplePacket> packet = Filled(sizes[(n + p) % 6], seed);
        if (n % 3 == 0) {
          own.push_back(Item{Filled(sizes[n % 6], seed), seed});
          if (own.size() > 3) {
            if (!Intact(*own.front().packet, own.front().seed)) ++broken;
            own.pop_front();
          }
        }
        std::lock_guard<std::mutex> hold(mutex);
        queue.push_back(Item{std::move(packet), seed});
        ready.notify_one();
      }
      std::lock_guard<std::mutex> hold(mutex);
      --producers_left;
      ready.notify_all();
    });
  }
  for (int c = 0; c < 4; ++c) {
    threads.emplace_back([&] {
      for (;;) {
        Item item;
        {
          std::unique_lock<std::mutex> hold(mutex);
          ready.wait(hold, [&] { return !queue.empty() || producers_left == 0; });
          if (queue.empty()) return;
          item = std::move(queue.front());
          queue.pop_front();
        }
        if (!Intact(*item.packet, item.seed)) ++broken;
        // Reusing it for another fill takes this thread's cache, then goes back to it.
        item.packet = Filled(item.packet->GetFill(), static_cast<uint8_t>(item.seed + 1));
        if (!Intact(*item.packet, static_cast<uint8_t>(item.seed + 1))) ++broken;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(broken.load(), 0);
}

// A buffer released while its thread ends, after the thread's cache is gone, is freed (the leak
// checker sees a block kept in a destroyed cache).
TEST(SimplePacketTest, ABufferReleasedAfterItsThreadsCacheIsGoneIsFreed) {
  std::thread([] {
    // Made before the cache: destroyed after it at the thread's end.
    thread_local std::unique_ptr<SimplePacket> late;
    late = std::make_unique<SimplePacket>();
    std::unique_ptr<SimplePacket> first = Filled(1 << 20, 1);  // the cache comes to life here
    first.reset();
    late = Filled(1 << 20, 2);
    EXPECT_TRUE(Intact(*late, 2));
  }).join();
}

}  // namespace
}  // namespace Communication
