// Fuzzes units built from flat records, as Unit(flat=...) builds them: arbitrary records (predicate
// text, type id, value bytes) go to a traveller; a unit it builds is rendered as flat text and
// written as a byte stream.
//
// Input: records of [predicate length (1 byte)][predicate][type id (1 byte)][value length (2 bytes,
// little-endian)][value], until the input ends.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/message_catalogue.h"
#include "por/flat/flat_text.h"
#include "por/flat/predicate_dictionary.h"
#include "por/flat/traveller.h"
#include "por/flat/tuple.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/binary_data.h"

namespace {

class Holder final : public Por::ItemProcessor<std::unique_ptr<Por::Construction::Unit>> {
 public:
  bool Process(std::unique_ptr<Por::Construction::Unit>& unit) override {
    last = std::move(unit);
    return false;
  }
  std::unique_ptr<Por::Construction::Unit> last;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Por::Construction::UnitFactory& factory = *Por::Construction::InMemoryUnitFactory::Instance();
  Por::Flat::PredicateDictionary dictionary;
  Holder holder;
  try {
    std::unique_ptr<Por::Flat::Traveller> traveller = Por::Flat::Traveller::Create(holder, dictionary, factory);
    size_t at = 0;
    while (at < size) {
      const size_t predicate_size = data[at++];
      if (size - at < predicate_size + 3) break;
      const std::string predicate(reinterpret_cast<const char*>(data + at), predicate_size);
      at += predicate_size;
      const int type = data[at++];
      size_t value_size = data[at] | (static_cast<size_t>(data[at + 1]) << 8);
      at += 2;
      if (value_size > size - at) value_size = size - at;
      traveller->Process(Por::Flat::FlatRecordTuple(predicate, type, data + at, value_size));
      at += value_size;
    }
    traveller->Finish();
  } catch (const Common::Error&) {
    return 0;
  }
  if (holder.last == nullptr) return 0;
  try {
    Por::Flat::DictionaryTextSource source(dictionary);
    const Common::WString text = Por::Flat::RenderFlatText(*holder.last, Por::Flat::FlatTextOptions(), source, factory);
    if (text.empty() || text.front() != u'[') __builtin_trap();
  } catch (const Common::Error&) {
    // A unit whose names no predicate can hold is refused by the tuple producer.
  }
  std::vector<uint8_t> stream;
  Por::Util::WriteBinaryData(*holder.last, stream);
  return 0;
}
