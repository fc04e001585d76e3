#include "serialization/memory_file.h"

#include <algorithm>

#include "common/system_messages.h"
#include "fs/file_errors.h"

namespace {
constexpr uint32_t kFileTag = Common::FileTag("serialization/memory_file.cpp");
}  // namespace

bool byte_ifile::read(void* buffer, uint32_t size, uint32_t* got) {
  *got = 0;
  if (failed()) return false;
  if (size == 0 || position_ >= size_) return true;
  const uint64_t count = std::min<uint64_t>(size, size_ - position_);
  std::memcpy(buffer, data_ + position_, static_cast<size_t>(count));
  position_ += count;
  *got = static_cast<uint32_t>(count);
  return true;
}

uint64_t byte_ifile::move_to(int64_t base, int64_t delta) {
  if (failed()) return 0;
  int64_t target = 0;
  if (__builtin_add_overflow(base, delta, &target) || target < 0) {
    fail(fs_error::function(VELRUN_TAG(1), fs_error::kSeek, "SetFilePointer", Common::Win32::kInvalidParameter));
    return 0;
  }
  position_ = static_cast<uint64_t>(target);
  return position_;
}

uint64_t byte_ifile::seek_set(int64_t position) { return move_to(0, position); }
uint64_t byte_ifile::seek_cur(int64_t delta) { return move_to(static_cast<int64_t>(position_), delta); }
uint64_t byte_ifile::seek_end(int64_t delta) { return move_to(static_cast<int64_t>(size_), delta); }
