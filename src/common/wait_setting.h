// Numbers read from the environment: waits in milliseconds (which tests set short) and bounds.
#ifndef VELRUN_COMMON_WAIT_SETTING_H_
#define VELRUN_COMMON_WAIT_SETTING_H_

#include <cstdint>

namespace Common {

// The decimal value of the environment variable `name`; `fallback` when it is unset, empty, not a
// number or above 2^31 - 1.
uint32_t ReadWaitSetting(const char* name, uint32_t fallback);

// As ReadWaitSetting, for a wait that bounds a step which cannot end at once: 0 gives `fallback` too.
uint32_t ReadBoundWaitSetting(const char* name, uint32_t fallback);

// The decimal value of the environment variable `name`, a count from 1 to `most`; `fallback` when it
// is unset, empty, not a number, signed, 0 or above `most`.
uint64_t ReadCountSetting(const char* name, uint64_t fallback, uint64_t most);

}  // namespace Common

#endif  // VELRUN_COMMON_WAIT_SETTING_H_
