#include "common/tick_count.h"

#include <time.h>

#include <atomic>

namespace Common {
namespace {

uint32_t MonotonicTicks() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000);
}

std::atomic<TickSource> g_source{MonotonicTicks};

}  // namespace

uint32_t GetTickCount() { return g_source.load()(); }

TickSource SetTickSource(TickSource source) { return g_source.exchange(source != nullptr ? source : MonotonicTicks); }

}  // namespace Common
