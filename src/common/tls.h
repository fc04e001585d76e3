// Thread-local storage slots, with an optional clean-up of one slot's values at thread exit.
//
// Slots are pthread keys. One process-wide pair {slot, clean-up} names the slot whose non-null
// value a thread still holds when it ends: the clean-up is called with that value on the ending
// thread, and the value is set to null.
#ifndef VELRUN_COMMON_TLS_H_
#define VELRUN_COMMON_TLS_H_

#include <cstdint>

namespace Common {

constexpr uint32_t kTlsOutOfIndexes = 0xFFFFFFFF;

using TlsCleanup = void (*)(void* value);

// A new slot, or kTlsOutOfIndexes. With a clean-up, the slot becomes the clean-up slot (a later
// registration replaces an earlier one).
uint32_t TlsAlloc(TlsCleanup cleanup = nullptr);
// Frees the slot, forgetting the clean-up when it is the clean-up slot; true on success.
bool TlsFree(uint32_t slot);
// The calling thread's value (null when never set).
void* TlsGetValue(uint32_t slot);
bool TlsSetValue(uint32_t slot, void* value);

}  // namespace Common

#endif  // VELRUN_COMMON_TLS_H_
