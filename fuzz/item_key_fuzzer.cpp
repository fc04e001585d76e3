// Fuzzes the readers of item keys, item types and items from outside input. Even-length input
// is also read as UTF-16LE key text; any input is read as a unit byte stream and handed to the unit
// readers. Whatever reads must write back and read again unchanged; anything else must be refused
// with an error.
#include <cstdint>
#include <cstdlib>

#include "common/message_catalogue.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/binary_data.h"
#include "qarn/qlm/errors.h"
#include "qarn/qlm/key_text.h"
#include "qarn/qlm/unit_forms.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) std::abort();
  return 0;
}

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void FuzzText(const uint8_t* data, size_t size) {
  Common::WString text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<Common::WChar>(data[2 * i] | data[2 * i + 1] << 8);
  Qarn::Qlm::ItemKey key;
  try {
    key = Qarn::Qlm::ParseText(text);
  } catch (const Common::Error& error) {
    Check(error.GetCode() == Qarn::Qlm::ErrorCode::kKeyFormat);
    return;
  }
  const Common::WString written = Qarn::Qlm::FormatText(key);
  // A zero byte (a unit such as U+2700 narrowed in the type id or a value) ends any text it stands
  // in: such keys have no text that reads back.
  if (written.find(u'\0') != Common::WString::npos) return;
  Check(Qarn::Qlm::ParseText(written) == key);
  Check(Qarn::Qlm::FormatText(Qarn::Qlm::ParseText(written)) == written);
}

template <class Read>
void TryRead(Read read) {
  try {
    read();
  } catch (const Common::Error&) {
  }
}

void FuzzUnit(const uint8_t* data, size_t size) {
  Por::Construction::UnitFactory& factory = *Por::Construction::InMemoryUnitFactory::Instance();
  std::unique_ptr<Por::Construction::Unit> unit;
  try {
    unit = Por::Util::ReadBinaryData(data, size, factory);
  } catch (const Common::Error&) {
    return;
  }
  if (unit == nullptr) return;
  TryRead([&] {
    const Qarn::Qlm::ItemKey key = Qarn::Qlm::KeyFromUnit(*unit);
    Check(Qarn::Qlm::KeyFromUnit(*Qarn::Qlm::KeyToUnit(key, factory)) == key);
  });
  TryRead([&] {
    const std::unique_ptr<Qarn::Qlm::ItemType> type = Qarn::Qlm::ItemTypeFromUnit(*unit, factory);
    const std::unique_ptr<Qarn::Qlm::ItemType> again =
        Qarn::Qlm::ItemTypeFromUnit(*Qarn::Qlm::ItemTypeToUnit(*type, factory), factory);
    Check(again->GetTypeId() == type->GetTypeId() && again->GetParentTypes() == type->GetParentTypes());
  });
  TryRead([&] {
    const std::unique_ptr<Qarn::Qlm::ReadOnlyItem> item = Qarn::Qlm::ItemFromUnit(*unit, factory);
    Qarn::Qlm::GetItemErrorInfo(*item);
    const std::unique_ptr<Qarn::Qlm::ReadOnlyItem> again =
        Qarn::Qlm::ItemFromUnit(*Qarn::Qlm::ItemToUnit(*item, u"p", factory), factory);
    Check(again->GetKey() == item->GetKey() && again->GetName() == item->GetName() &&
          again->GetDisplayName() == item->GetDisplayName() && again->GetParents() == item->GetParents());
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size % 2 == 0) FuzzText(data, size);
  FuzzUnit(data, size);
  return 0;
}
