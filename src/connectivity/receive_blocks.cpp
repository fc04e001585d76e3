#include "connectivity/receive_blocks.h"

#include <mutex>
#include <utility>

namespace Connectivity {
namespace ReceiveBlocks {
namespace {

constexpr size_t kStored = 4;

struct Store {
  std::mutex lock;
  std::unique_ptr<uint8_t[]> blocks[kStored];
  size_t capacities[kStored] = {};
};

// Never destroyed: processors may free their buffers while the process exits.
Store& TheStore() {
  static Store* store = new Store;
  return *store;
}

}  // namespace

std::unique_ptr<uint8_t[]> Take(size_t size, size_t& capacity) {
  if (size >= kMinimum && size <= kMaximum) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> hold(store.lock);
    size_t best = kStored;
    for (size_t i = 0; i < kStored; ++i) {
      if (store.capacities[i] >= size && (best == kStored || store.capacities[i] < store.capacities[best])) best = i;
    }
    if (best != kStored) {
      capacity = store.capacities[best];
      store.capacities[best] = 0;
      return std::move(store.blocks[best]);
    }
  }
  capacity = size;
  return std::unique_ptr<uint8_t[]>(new uint8_t[size]);
}

void Give(std::unique_ptr<uint8_t[]> block, size_t capacity) {
  if (block == nullptr || capacity < kMinimum || capacity > kMaximum) return;
  Store& store = TheStore();
  std::unique_ptr<uint8_t[]> dropped;  // freed outside the lock
  std::lock_guard<std::mutex> hold(store.lock);
  size_t smallest = 0;
  for (size_t i = 1; i < kStored; ++i) {
    if (store.capacities[i] < store.capacities[smallest]) smallest = i;
  }
  if (store.capacities[smallest] >= capacity) return;
  dropped = std::move(store.blocks[smallest]);
  store.blocks[smallest] = std::move(block);
  store.capacities[smallest] = capacity;
}

void Clear() {
  Store& store = TheStore();
  std::unique_ptr<uint8_t[]> dropped[kStored];  // freed outside the lock
  std::lock_guard<std::mutex> hold(store.lock);
  for (size_t i = 0; i < kStored; ++i) {
    dropped[i] = std::move(store.blocks[i]);
    store.capacities[i] = 0;
  }
}

}  // namespace ReceiveBlocks
}  // namespace Connectivity
