#include "por/util/stream_parser.h"

#include "common/number_format.h"
#include "por/module_error.h"
#include "por/name_table.h"

namespace Por {
namespace Util {
namespace Stream {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("por/util/stream_parser.cpp");

// The names of recent streams that the name table had no room for, by hash: units read one after
// another mostly repeat their names, which then share one text block instead of each allocating
// its own. One per thread.
class NameCache {
 public:
  NameRef Get(const char* text, size_t length, uint32_t hash) {
    NameRef& slot = slots_[hash % kSlots];
    const char* held = slot.GetText();
    if (slot.GetHash() != hash || std::strncmp(held, text, length) != 0 || held[length] != '\0')
      slot = NameRef(std::string_view(text, length));
    return slot;
  }

 private:
  static constexpr size_t kSlots = 256;
  NameRef slots_[kSlots];
};

thread_local NameCache t_names;

}  // namespace

void ThrowMalformedStream(size_t offset) {
  ThrowModuleError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::PorStreamMalformed, Common::DecimalWText(offset));
}

NameRef StreamName(const char* text, size_t length) {
  if (length > NameTable::kLongest) return NameRef(std::string_view(text, length));
  const uint32_t hash = NameRef::Hash(text, length);
  NameRef name;
  if (NameTable::Find(text, length, hash, name)) return name;
  return t_names.Get(text, length, hash);
}

}  // namespace Stream
}  // namespace Util
}  // namespace Por
