// Por::UnitArena and Por::NodeBlock: where the nodes of in-memory units live.
//
// Every node (unit, property, trait) is one block with a word in front naming its arena, or none.
// Nodes made one by one come from the heap. A reader that builds a whole tree at once takes its
// nodes from one arena: a few large chunks instead of a heap block per node. Destroying a node
// runs its destructor as usual; an arena's chunks go when the last of its nodes is destroyed, so a
// node taken out of its tree (or a tree handed to another thread) stays valid, and the memory of a
// destroyed arena node is reused only once its whole arena goes.
#ifndef VELRUN_POR_UNIT_ARENA_H_
#define VELRUN_POR_UNIT_ARENA_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Por {

class UnitArena {
 public:
  // A new arena whose first chunk holds about `expected` bytes of nodes (chunks stay small enough
  // for the heap's quick lists). The caller, its builder, allocates from it on its own thread
  // until it calls ReleaseBuilder.
  static UnitArena* Create(size_t expected);

  UnitArena(const UnitArena&) = delete;
  UnitArena& operator=(const UnitArena&) = delete;

  // A block of `size` bytes for one node, which holds a reference to the arena.
  void* Allocate(size_t size);
  // What Allocate(size) takes of a chunk, the word in front included.
  static constexpr size_t BlockSize(size_t size) { return (sizeof(UnitArena*) + size + 7) & ~size_t{7}; }
  // Release gives up a node's reference, ReleaseBuilder the builder's. The last one frees the arena.
  void Release() noexcept;
  void ReleaseBuilder() noexcept;

 private:
  struct Chunk;
  explicit UnitArena(Chunk* first) noexcept;
  ~UnitArena() = default;
  void* AllocateSlow(size_t size);
  void Free() noexcept;

  // While the builder holds the arena, its nodes are counted in made_ (one thread) and the shared
  // count holds kBuilder less the nodes destroyed meanwhile; ReleaseBuilder settles the two.
  static constexpr uint64_t kBuilder = uint64_t{1} << 62;
  std::atomic<uint64_t> references_{kBuilder};
  uint64_t made_ = 0;
  Chunk* chunks_;  // the newest first; the first chunk also holds the arena
  char* next_;
  char* end_;
  size_t chunk_count_ = 1;
};

// The storage of in-memory nodes: `new T(...)` takes a heap block, `new (arena) T(...)` an arena
// block; `delete` finds out which. Nodes are 8-byte aligned.
class NodeBlock {
 public:
  // Raw blocks with the same word in front, for the vectors of parts inside nodes: from the arena,
  // or from the heap for none.
  static void* Allocate(size_t size, UnitArena* arena);
  static void Free(void* block) noexcept;

  static void* operator new(size_t size);
  static void* operator new(size_t size, UnitArena& arena);
  static void operator delete(void* node) noexcept;
  static void operator delete(void* node, UnitArena& arena) noexcept;  // a constructor threw
};

// Blocks of an arena (or of the heap for none) for the count of a shared pointer to a root made in
// the arena; given back on any thread.
template <class T>
struct ArenaAllocator {
  using value_type = T;
  explicit ArenaAllocator(UnitArena* arena) : arena(arena) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) : arena(other.arena) {}  // NOLINT: rebinding
  T* allocate(size_t n) { return static_cast<T*>(NodeBlock::Allocate(n * sizeof(T), arena)); }
  void deallocate(T* block, size_t) noexcept { NodeBlock::Free(block); }
  template <class U>
  bool operator==(const ArenaAllocator<U>& other) const {
    return arena == other.arena;
  }
  template <class U>
  bool operator!=(const ArenaAllocator<U>& other) const {
    return arena != other.arena;
  }
  UnitArena* arena;
};

// The bytes a shared pointer's count takes beside its node (its deleter and allocator beside the two
// counters): what an arena that also holds its root's count should expect.
constexpr size_t kSharedCountSize = 64;

}  // namespace Por

#endif  // VELRUN_POR_UNIT_ARENA_H_
