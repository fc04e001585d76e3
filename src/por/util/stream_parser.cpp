#include "por/util/stream_parser.h"

#include <memory>
#include <string>

#include "common/number_format.h"
#include "por/module_error.h"
#include "por/name_table.h"

namespace Por {
namespace Util {
namespace Stream {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("por/util/stream_parser.cpp");

thread_local std::unique_ptr<NameMemo> t_names;  // made by the thread's first stream

}  // namespace

void ThrowMalformedStream(size_t offset) {
  ThrowModuleError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::PorStreamMalformed, Common::DecimalWText(offset));
}

NameMemo& ThreadNames() {
  if (t_names == nullptr) t_names = std::make_unique<NameMemo>();
  return *t_names;
}

NameRef NameMemo::Narrow(const uint8_t* units, uint32_t size) {
  char small[kLongest / 2];
  std::string large;
  char* narrow = small;
  if (size / 2 > sizeof small) {
    large.resize(size / 2);
    narrow = large.data();
  }
  size_t length = 0;
  uint32_t hash = 0;
  while (length < size / 2 && units[2 * length] != 0) {
    narrow[length] = static_cast<char>(units[2 * length]);
    hash = NameRef::HashStep(hash, units[2 * length]);
    ++length;
  }
  NameRef name;
  if (!NameTable::Find(narrow, length, hash, name)) name = NameRef(std::string_view(narrow, length));
  return name;
}

NameRef NameMemo::Fill(Slot& slot, const uint8_t* units, uint32_t size) {
  slot.name = Narrow(units, size);
  std::memcpy(slot.units, units, size);
  slot.size = size;
  return slot.name;
}

}  // namespace Stream
}  // namespace Util
}  // namespace Por
