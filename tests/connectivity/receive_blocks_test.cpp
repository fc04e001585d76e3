#include "connectivity/receive_blocks.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace Connectivity {
namespace {

constexpr size_t kLarge = 8 * 1024 * 1024;

TEST(ReceiveBlocks, ATakeGetsTheSmallestStoredBlockThatFits) {
  // Four blocks larger than any other test's fill the store.
  std::unique_ptr<uint8_t[]> blocks[4];
  const uint8_t* given[4];
  for (size_t i = 0; i < 4; ++i) {
    size_t capacity = 0;
    blocks[i] = ReceiveBlocks::Take(kLarge + 4 - i, capacity);
    ASSERT_EQ(capacity, kLarge + 4 - i);
    given[i] = blocks[i].get();
  }
  for (size_t i = 0; i < 4; ++i) ReceiveBlocks::Give(std::move(blocks[i]), kLarge + 4 - i);
  size_t capacity = 0;
  std::unique_ptr<uint8_t[]> first = ReceiveBlocks::Take(kLarge + 2, capacity);
  EXPECT_EQ(first.get(), given[2]);
  EXPECT_EQ(capacity, kLarge + 2);
  std::unique_ptr<uint8_t[]> second = ReceiveBlocks::Take(kLarge + 2, capacity);
  EXPECT_EQ(second.get(), given[1]);
  EXPECT_EQ(capacity, kLarge + 3);
  std::unique_ptr<uint8_t[]> fresh = ReceiveBlocks::Take(kLarge + 5, capacity);
  EXPECT_EQ(capacity, kLarge + 5);
  ReceiveBlocks::Give(std::move(first), kLarge + 2);
  ReceiveBlocks::Give(std::move(second), kLarge + 3);
}

}  // namespace
}  // namespace Connectivity
