// A wait in milliseconds read from the environment, for the waits that tests set short.
#ifndef VELRUN_COMMON_WAIT_SETTING_H_
#define VELRUN_COMMON_WAIT_SETTING_H_

#include <cstdint>

namespace Common {

// The decimal value of the environment variable `name`; `fallback` when it is unset, empty, not a
// number or above 2^31 - 1.
uint32_t ReadWaitSetting(const char* name, uint32_t fallback);

}  // namespace Common

#endif  // VELRUN_COMMON_WAIT_SETTING_H_
