// Test helper: a thread-local object whose destructor takes a while and then says it ran, to see
// that a wait for a thread's end covers the destruction of its thread-local objects.
#ifndef VELRUN_TESTS_COMMON_SLOW_THREAD_LOCAL_H_
#define VELRUN_TESTS_COMMON_SLOW_THREAD_LOCAL_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "common/sync.h"

namespace TestSupport {

struct SlowToDestroy {
  std::atomic<bool>* destroyed = nullptr;
  ~SlowToDestroy() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (destroyed != nullptr) destroyed->store(true);
  }
};

// A thread function: makes this thread's SlowToDestroy report to `raw` (a std::atomic<bool>*);
// answers the thread's id.
inline int32_t TouchSlowToDestroy(void* raw) {
  thread_local SlowToDestroy object;
  object.destroyed = static_cast<std::atomic<bool>*>(raw);
  return static_cast<int32_t>(Common::CurrentThreadId());
}

}  // namespace TestSupport

#endif  // VELRUN_TESTS_COMMON_SLOW_THREAD_LOCAL_H_
