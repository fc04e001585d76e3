// Connectivity::ReceiveBlocks: a process-wide store of a few large receive buffers. A connection
// lives for one remote call on many roads, and each new one grew a fresh buffer for its reply: a
// block handed back when a buffer is freed serves the next connection's large reads instead of the
// heap (where each large free also consolidated the heap's quick lists).
#ifndef VELRUN_CONNECTIVITY_RECEIVE_BLOCKS_H_
#define VELRUN_CONNECTIVITY_RECEIVE_BLOCKS_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Connectivity {
namespace ReceiveBlocks {

// Blocks below this size are neither kept nor taken from the store.
constexpr size_t kMinimum = 16 * 1024;
// Nor are blocks above this one.
constexpr size_t kMaximum = 16 * 1024 * 1024;

// A block of at least `size` bytes: the smallest stored one that is large enough, else a new one of
// exactly `size`. `capacity` receives its size.
std::unique_ptr<uint8_t[]> Take(size_t size, size_t& capacity);

// Keeps `block` of `capacity` bytes for a later Take when its size is in range, in place of the
// smallest stored block when the store is full and that one is smaller; frees it otherwise.
void Give(std::unique_ptr<uint8_t[]> block, size_t capacity);

// Frees every stored block: the store is as the process started it.
void Clear();

}  // namespace ReceiveBlocks
}  // namespace Connectivity

#endif  // VELRUN_CONNECTIVITY_RECEIVE_BLOCKS_H_
