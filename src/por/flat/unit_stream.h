// The canonical byte stream of a unit as the flat form stores it (array and complex trait values).
#ifndef VELRUN_POR_FLAT_UNIT_STREAM_H_
#define VELRUN_POR_FLAT_UNIT_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "por/construction.h"
#include "por/unit_factory.h"
#include "por/view.h"

namespace Por {
namespace Flat {

// Replaces the content of `out` with the unit's stream.
void WriteUnitStream(const View::Unit& unit, std::vector<uint8_t>& out);
// The unit of a stream; null for no bytes. A malformed stream throws as the stream reader does.
std::unique_ptr<Construction::Unit> ReadUnitStream(const uint8_t* data, size_t size,
                                                   Construction::UnitFactory& factory);

}  // namespace Flat
}  // namespace Por

#endif  // VELRUN_POR_FLAT_UNIT_STREAM_H_
