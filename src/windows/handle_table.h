// A table of handles: small numbers standing for objects, looked up under a lock, so that a closed or
// made-up handle is recognised instead of being followed.
#ifndef VELRUN_WINDOWS_HANDLE_TABLE_H_
#define VELRUN_WINDOWS_HANDLE_TABLE_H_

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace Windows {

template <typename Value>
class HandleTable {
 public:
  // Handles are `first` + 4n, so that tables with different starts do not accept each other's.
  explicit HandleTable(uintptr_t first) : next_(first) {}

  uintptr_t Add(Value value) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uintptr_t handle = next_;
    next_ += 4;
    values_.emplace(handle, std::move(value));
    return handle;
  }
  bool Find(uintptr_t handle, Value& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = values_.find(handle);
    if (it == values_.end()) return false;
    value = it->second;
    return true;
  }
  bool Remove(uintptr_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.erase(handle) != 0;
  }

 private:
  std::mutex mutex_;
  uintptr_t next_;
  std::unordered_map<uintptr_t, Value> values_;
};

}  // namespace Windows

#endif  // VELRUN_WINDOWS_HANDLE_TABLE_H_
