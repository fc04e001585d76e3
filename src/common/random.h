// Cryptographic random bytes from the kernel.
#ifndef VELRUN_COMMON_RANDOM_H_
#define VELRUN_COMMON_RANDOM_H_

#include <sys/types.h>

#include <cstddef>

namespace Common {

// Fills `buffer` with `length` random bytes from getrandom(2), retrying interrupted calls and short
// reads. False when the kernel source fails; there is no weaker fallback, so `strict` changes
// nothing (it is kept for callers that state their need).
bool GenerateRandom(void* buffer, size_t length, bool strict = true);

// The kernel call behind GenerateRandom, replaceable by tests: returns the bytes written or -1
// with errno set, like getrandom(2) without flags. Null restores the kernel call.
using RandomSource = ssize_t (*)(void* buffer, size_t length);
void SetRandomSourceForTesting(RandomSource source);

}  // namespace Common

#endif  // VELRUN_COMMON_RANDOM_H_
