#include "common/wait_setting.h"

#include <cerrno>
#include <cstdlib>

namespace Common {

uint32_t ReadWaitSetting(const char* name, uint32_t fallback) {
  const char* setting = std::getenv(name);
  if (setting == nullptr || *setting == '\0') return fallback;
  char* end = nullptr;
  const unsigned long value = std::strtoul(setting, &end, 10);
  return *end != '\0' || value > 0x7FFFFFFF ? fallback : static_cast<uint32_t>(value);
}

uint32_t ReadBoundWaitSetting(const char* name, uint32_t fallback) {
  const uint32_t value = ReadWaitSetting(name, fallback);
  return value == 0 ? fallback : value;
}

uint64_t ReadCountSetting(const char* name, uint64_t fallback, uint64_t most) {
  const char* setting = std::getenv(name);
  if (setting == nullptr || *setting < '0' || *setting > '9') return fallback;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(setting, &end, 10);
  return *end != '\0' || errno != 0 || value == 0 || value > most ? fallback : value;
}

}  // namespace Common
