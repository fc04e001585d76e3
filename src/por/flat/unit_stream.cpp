#include "por/flat/unit_stream.h"

#include "por/util/binary_data.h"

namespace Por {
namespace Flat {

void WriteUnitStream(const View::Unit& unit, std::vector<uint8_t>& out) {
  out.clear();
  Util::WriteBinaryData(unit, out);
}

std::unique_ptr<Construction::Unit> ReadUnitStream(const uint8_t* data, size_t size,
                                                   Construction::UnitFactory& factory) {
  return Util::ReadBinaryData(data, size, factory);
}

}  // namespace Flat
}  // namespace Por
