#include "por/unit_arena.h"

#include <algorithm>
#include <new>

namespace Por {

// A chunk: its header, then node blocks.
struct UnitArena::Chunk {
  Chunk* next;
  size_t size;  // of the whole chunk, header included
};

namespace {

constexpr size_t kPrefix = sizeof(UnitArena*);  // the word in front of every node
// Blocks up to about 1 KiB come from the heap's per-thread quick lists; a larger one makes it sort
// its freed small blocks first, which small trees (one or two chunks) would pay every time. Large
// trees get larger chunks, doubling from the fifth one on.
constexpr size_t kSmallestChunk = 128;
constexpr size_t kChunk = 1008;
constexpr size_t kSmallChunks = 4;
constexpr size_t kLargestChunk = 64 * 1024;

constexpr size_t RoundUp(size_t size) { return (size + 7) & ~size_t{7}; }

UnitArena** PrefixOf(void* node) { return static_cast<UnitArena**>(node) - 1; }

}  // namespace

UnitArena* UnitArena::Create(size_t expected) {
  const size_t size = std::clamp(RoundUp(sizeof(Chunk) + sizeof(UnitArena) + expected), kSmallestChunk, kChunk);
  auto* chunk = static_cast<Chunk*>(::operator new(size));
  chunk->next = nullptr;
  chunk->size = size;
  return new (chunk + 1) UnitArena(chunk);
}

UnitArena::UnitArena(Chunk* first) noexcept
    : chunks_(first), next_(reinterpret_cast<char*>(this + 1)), end_(reinterpret_cast<char*>(first) + first->size) {
  static_assert(sizeof(Chunk) % 8 == 0 && sizeof(UnitArena) % 8 == 0, "blocks stay 8-byte aligned");
}

void* UnitArena::Allocate(size_t size) {
  const size_t needed = BlockSize(size);
  char* block = next_;
  if (static_cast<size_t>(end_ - block) < needed) {
    block = static_cast<char*>(AllocateSlow(needed));
  } else {
    next_ = block + needed;
  }
  ++made_;
  *reinterpret_cast<UnitArena**>(block) = this;
  return block + kPrefix;
}

void* UnitArena::AllocateSlow(size_t needed) {
  ++chunk_count_;
  const size_t doublings = std::min<size_t>(chunk_count_ - std::min(chunk_count_, kSmallChunks), 6);
  const size_t usual = std::min(kChunk << doublings, kLargestChunk);
  const size_t size = std::max(RoundUp(sizeof(Chunk) + needed), usual);
  auto* chunk = static_cast<Chunk*>(::operator new(size));
  chunk->next = chunks_;
  chunk->size = size;
  chunks_ = chunk;
  char* block = reinterpret_cast<char*>(chunk + 1);
  next_ = block + needed;
  end_ = reinterpret_cast<char*>(chunk) + size;
  return block;
}

void UnitArena::ReleaseBuilder() noexcept {
  const uint64_t settle = kBuilder - made_;
  if (references_.fetch_sub(settle, std::memory_order_acq_rel) == settle) Free();
}

void UnitArena::Release() noexcept {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) Free();
}

void UnitArena::Free() noexcept {
  Chunk* chunk = chunks_;
  this->~UnitArena();
  while (chunk != nullptr) {
    Chunk* next = chunk->next;
    ::operator delete(chunk);
    chunk = next;
  }
}

void* NodeBlock::Allocate(size_t size, UnitArena* arena) {
  if (arena != nullptr) return arena->Allocate(size);
  auto* block = static_cast<UnitArena**>(::operator new(kPrefix + size));
  *block = nullptr;
  return block + 1;
}

void NodeBlock::Free(void* block) noexcept {
  if (block == nullptr) return;
  UnitArena** prefix = PrefixOf(block);
  if (*prefix == nullptr) {
    ::operator delete(prefix);
  } else {
    (*prefix)->Release();
  }
}

void* NodeBlock::operator new(size_t size) { return Allocate(size, nullptr); }

void* NodeBlock::operator new(size_t size, UnitArena& arena) { return arena.Allocate(size); }

void NodeBlock::operator delete(void* node) noexcept { Free(node); }

void NodeBlock::operator delete(void* node, UnitArena&) noexcept { operator delete(node); }

}  // namespace Por
