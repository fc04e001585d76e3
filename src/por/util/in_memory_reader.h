// Reading the canonical byte stream straight into in-memory units: what ReadBinaryData does when
// its factory is the InMemoryUnitFactory. The nodes of the tree come from one arena, each property
// or trait shares one block with its unit, every property and element vector is sized once, and
// texts and blobs are moved into their units.
#ifndef VELRUN_POR_UTIL_IN_MEMORY_READER_H_
#define VELRUN_POR_UTIL_IN_MEMORY_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "por/construction.h"

namespace Por {
namespace Util {

// The unit of a non-empty stream; failures as BinaryDataReader.
std::unique_ptr<Construction::Unit> ReadBinaryDataToMemory(const uint8_t* data, size_t size);

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_IN_MEMORY_READER_H_
