#include "network/discovery_answer.h"

#include "network/wire.h"

bool DiscoveryAnswer::Serves(uint16_t component) const {
  for (const DiscoveryComponent& entry : components) {
    if (entry.id == component) return true;
  }
  return false;
}

void MakeDiscoveryQuery(uint16_t filter, uint8_t out[kDiscoveryQuerySize]) {
  Network::StoreLE16(out, kDiscoveryMagic);
  Network::StoreLE16(out + 2, kDiscoveryQueryVersion);
  Network::StoreLE16(out + 4, filter);
}

bool ParseDiscoveryAnswer(const uint8_t* data, size_t length, DiscoveryAnswer& out) {
  if (data == nullptr || length < 20) return false;
  const uint16_t version = Network::LoadLE16(data + 2);
  if (version > 1) return false;
  const size_t head = version == 0 ? 20 : 24;
  const size_t name_offset = Network::LoadLE16(data + 12);
  const size_t name_length = Network::LoadLE16(data + 14);
  const size_t table_offset = Network::LoadLE16(data + 16);
  const size_t count = Network::LoadLE16(data + 18);
  if (table_offset < head || table_offset > length || count > (length - table_offset) / 6) return false;
  if (name_offset < head || name_offset > length || name_length > (length - name_offset) / 2) return false;

  DiscoveryAnswer answer;
  answer.version = version;
  answer.tcp_port = Network::LoadLE16(data + 4);
  answer.flags = Network::LoadLE16(data + 6);
  answer.word = Network::LoadLE32(data + 8);
  answer.name.resize(name_length);
  for (size_t i = 0; i < name_length; ++i) answer.name[i] = Network::LoadLE16(data + name_offset + 2 * i);
  uint16_t group = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = data + table_offset + 6 * i;
    const uint16_t id = Network::LoadLE16(entry);
    if (id == kComponentSeparator) {
      ++group;
      continue;
    }
    answer.components.push_back({id, Network::LoadLE16(entry + 2), Network::LoadLE16(entry + 4), group});
  }
  if (version == 1) {
    answer.system_bytes[0] = data[20];
    answer.system_bytes[1] = data[21];
    answer.system_bytes[2] = data[22];
  }
  out = std::move(answer);
  return true;
}
