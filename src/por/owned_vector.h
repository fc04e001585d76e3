// Por::OwnedVector: the vector of owned parts inside in-memory units (traits, properties, elements).
//
// One pointer wide: the element count, the capacity and the element pointers share one block (a
// NodeBlock: from the heap, or from the arena of a tree read at once), allocated on the first
// insertion, so a unit without traits pays 8 bytes for its trait set.
// Elements are deleted through T's virtual destructor. Counts are 32-bit, like array indexes.
#ifndef VELRUN_POR_OWNED_VECTOR_H_
#define VELRUN_POR_OWNED_VECTOR_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "por/unit_arena.h"

namespace Por {

// Destruction of deep trees without deep recursion: a part destroyed while many parts are being
// destroyed further up the stack is queued instead, and the outermost destruction destroys the
// queue, so the stack holds at most kDepthLimit levels however deep the tree is.
class DeferredDestruction {
 public:
  template <class T>
  static void Destroy(T* item) {
    if (item == nullptr) return;
    if (depth_ < kDepthLimit) {
      Scope scope;
      delete item;
      return;
    }
    try {
      pending_.push_back(Pending{item, [](void* p) { delete static_cast<T*>(p); }});
    } catch (...) {
      delete item;  // no memory for the queue: recurse after all
    }
  }

  // Marks a destruction on the stack; the outermost one destroys what was queued meanwhile.
  class Scope {
   public:
    Scope() { ++depth_; }
    ~Scope() {
      if (--depth_ != 0) return;
      ++depth_;
      while (!pending_.empty()) {
        Pending next = pending_.back();
        pending_.pop_back();
        next.destroy(next.item);
      }
      --depth_;
    }
  };

 private:
  static constexpr int kDepthLimit = 200;
  struct Pending {
    void* item;
    void (*destroy)(void*);
  };
  static inline thread_local int depth_ = 0;
  static inline thread_local std::vector<Pending> pending_;
};

template <class T>
class OwnedVector {
 public:
  OwnedVector() noexcept = default;
  OwnedVector(const OwnedVector&) = delete;
  OwnedVector& operator=(const OwnedVector&) = delete;
  ~OwnedVector() {
    Clear();
    NodeBlock::Free(block_);
  }

  uint32_t size() const { return block_ != nullptr ? block_->size : 0; }
  bool empty() const { return size() == 0; }
  T* operator[](uint32_t i) const { return Items()[i]; }
  T* const* begin() const { return block_ != nullptr ? Items() : nullptr; }
  T* const* end() const { return block_ != nullptr ? Items() + block_->size : nullptr; }

  // The bytes of the block that holds `capacity` elements (before the arena's word in front).
  static size_t BlockSize(uint32_t capacity) { return sizeof(Header) + size_t{capacity} * sizeof(T*); }

  // Room for `capacity` elements, from `arena` if the vector has to move (else from the heap).
  void Reserve(uint32_t capacity, UnitArena* arena = nullptr) {
    if (capacity > Capacity()) Grow(capacity, arena);
  }

  // Inserts before position `pos` (<= size). On failure (no memory) the item is destroyed by its
  // owner, the caller's unique_ptr, and the vector is unchanged.
  void Insert(uint32_t pos, std::unique_ptr<T>& item) {
    uint32_t n = size();
    if (n == Capacity()) {
      if (n == UINT32_MAX) throw std::length_error("too many unit parts");
      Grow(n < 2 ? 2 : (n > UINT32_MAX / 2 ? UINT32_MAX : n * 2));
    }
    T** items = Items();
    std::memmove(items + pos + 1, items + pos, (n - pos) * sizeof(T*));
    items[pos] = item.release();
    block_->size = n + 1;
  }
  void PushBack(std::unique_ptr<T>& item) { Insert(size(), item); }
  // Appends `count` items in their order and takes them over (none null), growing into `arena` if
  // the vector has to move. On failure (no memory) the items stay with the caller.
  void Append(std::unique_ptr<T>* items, uint32_t count, UnitArena* arena = nullptr) {
    if (count == 0) return;
    const uint32_t n = size();
    if (count > UINT32_MAX - n) throw std::length_error("too many unit parts");
    Reserve(n + count, arena);
    T** to = Items() + n;
    for (uint32_t i = 0; i < count; ++i) to[i] = items[i].release();
    block_->size = n + count;
  }

  // Puts `item` at `pos` and destroys the element that was there.
  void Replace(uint32_t pos, std::unique_ptr<T>& item) {
    std::unique_ptr<T> old(Items()[pos]);
    Items()[pos] = item.release();
  }

  // Destroys the elements [first, last) and closes the gap.
  void Erase(uint32_t first, uint32_t last) {
    if (first >= last) return;
    T** items = Items();
    uint32_t n = block_->size;
    DeferredDestruction::Scope scope;
    for (uint32_t i = first; i < last; ++i) DeferredDestruction::Destroy(items[i]);
    std::memmove(items + first, items + last, (n - last) * sizeof(T*));
    block_->size = n - (last - first);
  }
  void Erase(uint32_t pos) {
    T** items = Items();
    uint32_t n = block_->size;
    T* doomed = items[pos];
    std::memmove(items + pos, items + pos + 1, (n - pos - 1) * sizeof(T*));
    block_->size = n - 1;
    DeferredDestruction::Scope scope;
    DeferredDestruction::Destroy(doomed);
  }

  // Hands out the element at `pos`, leaving an empty slot (destroyed as nothing).
  T* Take(uint32_t pos) {
    T* item = Items()[pos];
    Items()[pos] = nullptr;
    return item;
  }
  void Swap(OwnedVector& other) noexcept { std::swap(block_, other.block_); }

  void Clear() {
    if (block_ == nullptr) return;
    T** items = Items();
    DeferredDestruction::Scope scope;
    for (uint32_t i = block_->size; i > 0; --i) DeferredDestruction::Destroy(items[i - 1]);
    block_->size = 0;
  }

 private:
  struct Header {
    uint32_t size;
    uint32_t capacity;
  };
  static_assert(sizeof(Header) % alignof(T*) == 0, "element pointers follow the header");

  uint32_t Capacity() const { return block_ != nullptr ? block_->capacity : 0; }
  T** Items() const { return reinterpret_cast<T**>(block_ + 1); }

  void Grow(uint32_t capacity, UnitArena* arena = nullptr) {
    auto* block = static_cast<Header*>(NodeBlock::Allocate(sizeof(Header) + size_t{capacity} * sizeof(T*), arena));
    uint32_t n = size();
    block->size = n;
    block->capacity = capacity;
    if (n > 0) std::memcpy(reinterpret_cast<T**>(block + 1), Items(), n * sizeof(T*));
    NodeBlock::Free(block_);
    block_ = block;
  }

  Header* block_ = nullptr;
};

}  // namespace Por

#endif  // VELRUN_POR_OWNED_VECTOR_H_
