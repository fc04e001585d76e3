// The discovery query and answer: a client asks with 6 bytes (0xE537, 2, a component filter) and
// a computer answers with its TCP port, capability flags, answer word, name and the table of the
// components it serves, grouped by process group. Answers are untrusted: every offset and count is
// checked against the bytes that arrived.
#ifndef VELRUN_NETWORK_DISCOVERY_ANSWER_H_
#define VELRUN_NETWORK_DISCOVERY_ANSWER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/types.h"

constexpr uint16_t kDiscoveryMagic = 0xE537;
constexpr uint16_t kDiscoveryQueryVersion = 2;
constexpr size_t kDiscoveryQuerySize = 6;
constexpr uint16_t kComponentSeparator = 0xFFFF;

struct DiscoveryComponent {
  uint16_t id;
  uint16_t min_version;
  uint16_t max_version;
  uint16_t process_group;
};

struct DiscoveryAnswer {
  uint16_t version = 0;
  uint16_t tcp_port = 0;
  uint16_t flags = 0;
  uint32_t word = 0;
  Common::WString name;
  // In table order, separators applied (a separator starts the next process group).
  std::vector<DiscoveryComponent> components;
  // Version 1 only: platform, system kind, system version.
  uint8_t system_bytes[3] = {};

  bool Serves(uint16_t component) const;
};

// The 6-byte query for `filter` (0: any component).
void MakeDiscoveryQuery(uint16_t filter, uint8_t out[kDiscoveryQuerySize]);

// False for anything but a well-formed answer of version 0 or 1.
bool ParseDiscoveryAnswer(const uint8_t* data, size_t length, DiscoveryAnswer& out);

#endif  // VELRUN_NETWORK_DISCOVERY_ANSWER_H_
