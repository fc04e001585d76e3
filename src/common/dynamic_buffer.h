// A growable byte buffer that reports exhaustion instead of throwing.
#ifndef VELRUN_COMMON_DYNAMIC_BUFFER_H_
#define VELRUN_COMMON_DYNAMIC_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Common {

class DynamicBuffer {
 public:
  DynamicBuffer() = default;
  DynamicBuffer(const DynamicBuffer&) = delete;
  DynamicBuffer& operator=(const DynamicBuffer&) = delete;
  ~DynamicBuffer() { std::free(data_); }

  // Appends `size` bytes (zeros when `data` is null). When memory runs out the buffer frees its
  // data, becomes empty and answers false.
  bool Append(const void* data, size_t size) {
    if (length_ + size > capacity_ && !Grow(length_ + size)) return false;
    if (size != 0) {
      if (data != nullptr)
        std::memcpy(data_ + length_, data, size);
      else
        std::memset(data_ + length_, 0, size);
    }
    length_ += size;
    return true;
  }

  void WriteAt(size_t offset, const void* data, size_t size) { std::memcpy(data_ + offset, data, size); }

  uint8_t* Data() { return data_; }
  size_t Length() const { return length_; }

  // Hands the block over; it is freed with std::free.
  uint8_t* Release() {
    uint8_t* data = data_;
    data_ = nullptr;
    length_ = capacity_ = 0;
    return data;
  }

 private:
  bool Grow(size_t needed) {
    size_t capacity = capacity_ + capacity_ / 2;
    if (capacity < needed) capacity = needed;
    auto* data = static_cast<uint8_t*>(std::realloc(data_, capacity));
    if (data == nullptr) {
      std::free(data_);
      data_ = nullptr;
      length_ = capacity_ = 0;
      return false;
    }
    data_ = data;
    capacity_ = capacity;
    return true;
  }

  uint8_t* data_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
};

}  // namespace Common

#endif  // VELRUN_COMMON_DYNAMIC_BUFFER_H_
