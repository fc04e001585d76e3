// Por::NameTable: the process-wide table of permanent name texts.
//
// Units read from streams and Python values mostly repeat a small set of names. A name found or
// placed here is a permanent text (never freed, like a literal), so copies of it and its removal
// cost no counting. The table holds at most kSlots names of at most kLongest bytes and never
// forgets one, so hostile input can fill it but not grow it; a name it cannot take is left to the
// caller (an ordinary counted copy). Lock-free: any thread may look up and add.
#ifndef VELRUN_POR_NAME_TABLE_H_
#define VELRUN_POR_NAME_TABLE_H_

#include <cstddef>
#include <cstdint>

#include "por/name_ref.h"

namespace Por {

class NameTable {
 public:
  static constexpr size_t kLongest = 64;
  static constexpr size_t kSlots = 4096;

  // The permanent name of the text (`length` bytes, no zero byte among them; `hash` its
  // NameRef::Hash), added if need be. False, `name` untouched, when the text is too long or the
  // table has no room for it.
  static bool Find(const char* text, size_t length, uint32_t hash, NameRef& name);
};

}  // namespace Por

#endif  // VELRUN_POR_NAME_TABLE_H_
