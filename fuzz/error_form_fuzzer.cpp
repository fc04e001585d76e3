// Fuzzes the reader of the binary error form: any input gives a chain (maybe empty) that prints,
// writes back to the same bytes after one round, and answers every field it lists by name.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/message_catalogue.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Common::Error back = Common::Error::Deserialize(data, size);
  (void)Common::Error::ToText(back);
  const std::vector<uint8_t> again = Common::Error::Serialize(back);
  const Common::Error twice = Common::Error::Deserialize(again.data(), again.size());
  if (Common::Error::Serialize(twice) != again) __builtin_trap();
  for (const Common::ErrorRecord* r = back.Record(); r != nullptr; r = r->cause) {
    std::set<std::string> seen;
    Common::ForEachErrorField(r, [r, &seen](const Common::ErrorFieldView& field) {
      const std::string name(field.name, field.name_length);
      if (!seen.insert(name).second) return;  // the first field of a name answers for it
      if (field.type == Common::ErrorFieldType::kNumber && r->kind->GetNumberField(r, name.c_str()) != field.number)
        __builtin_trap();
      if (field.type == Common::ErrorFieldType::kAnsi && r->kind->GetAnsiField(r, name.c_str()) != field.ansi)
        __builtin_trap();
      if (field.type == Common::ErrorFieldType::kWide && r->kind->GetWideField(r, name.c_str()) != field.wide)
        __builtin_trap();
    });
  }
  return 0;
}
