#include "common/random.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace Common {
namespace {

ssize_t KernelRandom(void* buffer, size_t length) { return getrandom(buffer, length, 0); }

std::atomic<RandomSource> g_source{&KernelRandom};

}  // namespace

bool GenerateRandom(void* buffer, size_t length, bool /*strict*/) {
  const RandomSource source = g_source.load(std::memory_order_acquire);
  auto* out = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    const ssize_t got = source(out, length);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;
    out += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

void SetRandomSourceForTesting(RandomSource source) {
  g_source.store(source != nullptr ? source : &KernelRandom, std::memory_order_release);
}

}  // namespace Common
