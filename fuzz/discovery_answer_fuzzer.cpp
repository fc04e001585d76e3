// Fuzzes the discovery answer parser: offsets, counts and the name come from the input, so every
// read must stay within it and an accepted answer must agree with its own bounds.
#include <cstddef>
#include <cstdint>

#include "network/discovery_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DiscoveryAnswer answer;
  if (!ParseDiscoveryAnswer(data, size, answer)) return 0;
  if (answer.version > 1 || answer.name.size() * 2 > size || answer.components.size() * 6 > size) __builtin_trap();
  uint16_t group = 0;
  for (const DiscoveryComponent& entry : answer.components) {
    if (entry.id == kComponentSeparator || entry.process_group < group) __builtin_trap();
    group = entry.process_group;
  }
  return 0;
}
