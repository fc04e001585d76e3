// The millisecond tick count: 32 bits, wrapping about every 49.7 days. Deadlines compare in
// wrapping arithmetic: `now` has reached start + interval when (now - start) >= interval.
#ifndef VELRUN_COMMON_TICK_COUNT_H_
#define VELRUN_COMMON_TICK_COUNT_H_

#include <cstdint>

namespace Common {

using TickSource = uint32_t (*)();

// Milliseconds of the monotonic clock, truncated to 32 bits (or the injected source's answer).
uint32_t GetTickCount();
// Replaces the source of GetTickCount (null: the monotonic clock); returns the previous one. For
// tests that need to place the tick, e.g. just before the wrap.
TickSource SetTickSource(TickSource source);

}  // namespace Common

#endif  // VELRUN_COMMON_TICK_COUNT_H_
