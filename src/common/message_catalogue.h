// The message catalogue table: the module's texts by entry number.
//
// Empty until the catalogue file is loaded, read-only afterwards. Code names entries by the
// constants of Common::Msg, never by literal texts. An entry is wide (UTF-16) or narrow (UTF-8);
// the code that uses an entry knows which.
#ifndef VELRUN_COMMON_MESSAGE_CATALOGUE_H_
#define VELRUN_COMMON_MESSAGE_CATALOGUE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/types.h"

namespace Common {

namespace Msg {
// Wide entries first, then narrow ones, as in the catalogue file.
enum Id : uint32_t {
#define VELRUN_WIDE(name, text) name,
#define VELRUN_NARROW(name, text)
#include "common/catalogue/messages.def"
#undef VELRUN_WIDE
#undef VELRUN_NARROW
  kFirstNarrow,
  kFirstNarrowRewind_ = kFirstNarrow - 1,
#define VELRUN_WIDE(name, text)
#define VELRUN_NARROW(name, text) name,
#include "common/catalogue/messages.def"
#undef VELRUN_WIDE
#undef VELRUN_NARROW
  kCount
};
}  // namespace Msg

class MessageCatalogue {
 public:
  // Entry `id` (wide or narrow as the entry is); an empty text before the load, null for an
  // unknown id.
  static const void* Entry(uint32_t id);
  static const WChar* Wide(Msg::Id id) { return static_cast<const WChar*>(Entry(id)); }
  static const char* Narrow(Msg::Id id) { return static_cast<const char*>(Entry(id)); }

  // Whether `p` points into the loaded text block ([start, end)); false before the load.
  static bool InTextBlock(const void* p);

  // Fills the table from the bytes of a catalogue file. False, with the table left as it was,
  // when the bytes are not a catalogue of exactly Msg::kCount well-formed entries.
  static bool Load(const uint8_t* data, size_t size);
  static bool LoadFile(const std::string& path);

  static bool IsLoaded();
};

// Wide text of a catalogue entry; empty before the load.
WString CatalogueText(Msg::Id id);

}  // namespace Common

#endif  // VELRUN_COMMON_MESSAGE_CATALOGUE_H_
