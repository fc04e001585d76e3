#include "communication/simple_packet.h"

#include <algorithm>
#include <cstring>

namespace Communication {
namespace {

constexpr uint32_t kCachedMinimum = 64 * 1024;
constexpr uint32_t kCachedMaximum = 16 * 1024 * 1024;
constexpr size_t kCachedBlocks = 4;

// Set when this thread's cache is gone (at its exit): buffers released later are simply freed.
thread_local bool t_blocks_gone = false;

// Released large blocks of this thread, taken again by its next large buffers.
struct BlockCache {
  ~BlockCache() { t_blocks_gone = true; }

  std::unique_ptr<uint8_t[]> blocks[kCachedBlocks];
  uint32_t capacities[kCachedBlocks] = {};

  // The smallest cached block of at least `size` bytes, or a new one rounded up to 64 KiB.
  std::unique_ptr<uint8_t[]> Take(uint32_t size, uint32_t* capacity) {
    size_t best = kCachedBlocks;
    for (size_t i = 0; i < kCachedBlocks; ++i) {
      if (capacities[i] >= size && (best == kCachedBlocks || capacities[i] < capacities[best])) best = i;
    }
    if (best != kCachedBlocks) {
      *capacity = capacities[best];
      capacities[best] = 0;
      return std::move(blocks[best]);
    }
    *capacity = size <= kCachedMaximum ? (size + kCachedMinimum - 1) / kCachedMinimum * kCachedMinimum : size;
    return std::unique_ptr<uint8_t[]>(new uint8_t[*capacity]);
  }

  // Keeps `block` in place of the smallest cached one when it is larger; frees what is not kept.
  void Give(std::unique_ptr<uint8_t[]> block, uint32_t capacity) {
    if (capacity < kCachedMinimum || capacity > kCachedMaximum) return;
    size_t smallest = 0;
    for (size_t i = 1; i < kCachedBlocks; ++i) {
      if (capacities[i] < capacities[smallest]) smallest = i;
    }
    if (capacities[smallest] >= capacity) return;
    blocks[smallest] = std::move(block);
    capacities[smallest] = capacity;
  }
};

thread_local BlockCache t_blocks;

}  // namespace

SimplePacket::~SimplePacket() { Release(); }

void SimplePacket::Release() {
  if (capacity_ >= kCachedMinimum && !t_blocks_gone) t_blocks.Give(std::move(buffer_), capacity_);
  buffer_.reset();
  capacity_ = 0;
  size_ = 0;
}

void SimplePacket::Reset(uint32_t size) {
  ResetUncleared(size);
  if (size > 0) std::memset(buffer_.get(), 0, size);
}

void SimplePacket::ResetUncleared(uint32_t size) {
  fill_ = 0;
  if (size <= capacity_ && (size >= kCachedMinimum || capacity_ < kCachedMinimum)) {
    size_ = size;
    return;
  }
  Release();
  if (size >= kCachedMinimum && !t_blocks_gone) {
    buffer_ = t_blocks.Take(size, &capacity_);
  } else if (size > 0) {
    buffer_.reset(new uint8_t[size]);
    capacity_ = size;
  }
  size_ = size;
}

uint8_t* SimplePacket::Extend(uint32_t length, uint32_t* count) {
  *count = std::min<uint32_t>(length, size_ - fill_);
  uint8_t* at = buffer_.get() + fill_;
  fill_ += *count;
  return at;
}

bool SimplePacket::Overlaps(const uint8_t* data, uint32_t size) const {
  if (capacity_ == 0 || data == nullptr || size == 0) return false;
  const auto first = reinterpret_cast<uintptr_t>(data), start = reinterpret_cast<uintptr_t>(buffer_.get());
  return first < start + capacity_ && start < first + size;
}

uint8_t* SimplePacket::Append(const void* data, uint32_t length, uint32_t* written) {
  const uint32_t count = std::min<uint32_t>(length, size_ - fill_);
  if (written != nullptr) *written = count;
  if (size_ == 0) return nullptr;
  if (count == 0 || data == nullptr) {
    if (written != nullptr) *written = 0;
    return buffer_.get();
  }
  uint8_t* at = buffer_.get() + fill_;
  std::memcpy(at, data, count);
  fill_ += count;
  return at;
}

}  // namespace Communication
