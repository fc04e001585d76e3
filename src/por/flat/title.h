// Por::Title: the plain (unescaped) name of a flat predicate token, interned by a dictionary and
// usable wherever a trait or property name is.
#ifndef VELRUN_POR_FLAT_TITLE_H_
#define VELRUN_POR_FLAT_TITLE_H_

#include <string_view>

#include "por/name_ref.h"

namespace Por {

class Title final : public NameRef {
 public:
  // Copies the text (up to a zero byte, as every name).
  explicit Title(std::string_view text) : NameRef(text) {}
};

}  // namespace Por

#endif  // VELRUN_POR_FLAT_TITLE_H_
