// Binding::ParametersMap: the context parameters every remote request carries in front of its XML
// body, narrow keys with wide values, and their byte form.
//
// The block is a u32 little-endian length L followed by an XML packet of L bytes:
//   XML_SERIALIZER / ParametersMap / map / item* / (first, second)
// one "item" per pair in key order, "first" the key (each byte one Latin-1 character), "second"
// the value. The writer and the reader keep no state and may run on any number of threads.
#ifndef VELRUN_BINDING_PARAMETERS_MAP_H_
#define VELRUN_BINDING_PARAMETERS_MAP_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/types.h"
#include "serialization/serializer.h"

namespace Binding {

// Ordered by the keys' bytes (unsigned, a prefix first).
using ParametersMap = std::map<std::string, Common::WString>;

// A block shorter than its length field or its length.
constexpr uint32_t kErrorParametersBlock = 0xB7000C;

// Writes `map` as the entry `entry` holding "map" and its "item" elements.
Serialization::Serializer& SerializeStringMap(Serialization::Serializer& serializer,
                                              const Serialization::EntryInfo& entry, const ParametersMap& map);
// Reads what SerializeStringMap wrote: empties `out` once "map" is entered, then reads the "item"
// children up to the first child of another name. The first pair of a key wins. Raises the
// deserializer's errors; `out` then holds what was read so far.
Serialization::Deserializer& DeserializeStringMap(Serialization::Deserializer& deserializer,
                                                  const Serialization::EntryInfo& entry, ParametersMap& out);

// Replaces `out` with the block of `map`. Raises nothing: a failure is traced and leaves `out`
// empty.
void WriteParametersMap(const ParametersMap& map, std::vector<uint8_t>& out);

// Reads the block at `cursor` (with `remaining` bytes from there to the end) into `map`. A block
// whose length field fits moves the cursor past it, even when its packet is damaged; one that does
// not fit leaves the cursor. False on any failure (traced): `map` then keeps its old content when
// the packet has no "map", else the pairs read before the failure.
bool ReadParametersMap(const uint8_t*& cursor, uint32_t& remaining, ParametersMap& map);

}  // namespace Binding

#endif  // VELRUN_BINDING_PARAMETERS_MAP_H_
