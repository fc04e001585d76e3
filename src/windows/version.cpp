#include "windows/version.h"

#include <atomic>

namespace Windows {
namespace {
std::atomic<uint32_t> g_version{kNativeVersion};
}  // namespace

uint32_t GetVersion() { return g_version.load(std::memory_order_relaxed); }

bool IsVersion51OrLater(uint32_t version) {
  const uint32_t major = version & 0xFF;
  const uint32_t minor = (version >> 8) & 0xFF;
  return major > 5 || (major == 5 && minor >= 1);
}

VersionOverride::VersionOverride(uint32_t version) : previous_(g_version.exchange(version)) {}
VersionOverride::~VersionOverride() { g_version.store(previous_); }

}  // namespace Windows
