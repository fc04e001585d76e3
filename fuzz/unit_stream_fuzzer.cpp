// Fuzzes the unit byte stream reader: any input is read into a unit or refused with an error;
// a unit read is written back, and that normal form reads and writes back unchanged.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/message_catalogue.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/binary_data.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Por::Construction::UnitFactory& factory = *Por::Construction::InMemoryUnitFactory::Instance();
  std::unique_ptr<Por::Construction::Unit> unit;
  try {
    unit = Por::Util::ReadBinaryData(data, size, factory);
  } catch (const Common::Error&) {
    return 0;
  }
  if (unit == nullptr) {
    if (size != 0) __builtin_trap();  // only an empty stream means no unit
    return 0;
  }
  std::vector<uint8_t> once;
  Por::Util::WriteBinaryData(*unit, once);
  if (Por::Util::GetBinaryDataSize(*unit) != once.size()) __builtin_trap();
  std::unique_ptr<Por::Construction::Unit> again = Por::Util::ReadBinaryBlob(once, factory);
  std::vector<uint8_t> twice;
  Por::Util::WriteBinaryData(*again, twice);
  if (twice != once) __builtin_trap();
  return 0;
}
