// Fuzzes the unit construction text reader: any input is read into a unit, no unit, or refused
// with an error; a unit read is written back as text, and that text reads back into a unit with
// the same canonical bytes (the reader makes no Double, Blob or Error, the kinds it cannot read).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/error.h"
#include "common/message_catalogue.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/binary_data.h"
#include "por/util/construction_text.h"

namespace {

class BytesReader final : public Utils::DataReader {
 public:
  BytesReader(const uint8_t* data, size_t size) : bytes_(data, data + size) {}
  void Read(std::vector<char>& bytes) override { bytes = bytes_; }

 private:
  std::vector<char> bytes_;
};

class BytesWriter final : public Utils::DataWriter {
 public:
  void Write(const std::vector<char>& bytes) override { out.insert(out.end(), bytes.begin(), bytes.end()); }
  std::vector<char> out;
};

std::vector<uint8_t> Stream(const Por::View::Unit& unit) {
  std::vector<uint8_t> out;
  Por::Util::WriteBinaryData(unit, out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Por::Construction::UnitFactory& factory = *Por::Construction::InMemoryUnitFactory::Instance();
  Utils::UnitConstructionFormat format(false);
  std::unique_ptr<Por::Construction::Unit> unit;
  try {
    BytesReader reader(data, size);
    unit = format.Read(reader, factory);
  } catch (const Common::Error&) {
    return 0;
  }
  if (unit == nullptr) return 0;
  BytesWriter written;
  format.Write(*unit, written);
  BytesReader again(reinterpret_cast<const uint8_t*>(written.out.data()), written.out.size());
  std::unique_ptr<Por::Construction::Unit> back = format.Read(again, factory);
  if (back == nullptr || Stream(*back) != Stream(*unit)) __builtin_trap();
  return 0;
}
