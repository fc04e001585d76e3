#include "common/wait_setting.h"

#include <cstdlib>

namespace Common {

uint32_t ReadWaitSetting(const char* name, uint32_t fallback) {
  const char* setting = std::getenv(name);
  if (setting == nullptr || *setting == '\0') return fallback;
  char* end = nullptr;
  const unsigned long value = std::strtoul(setting, &end, 10);
  return *end != '\0' || value > 0x7FFFFFFF ? fallback : static_cast<uint32_t>(value);
}

}  // namespace Common
