// The one text form of an item key, what scripts and traces show for a key and what a script may
// write to name one:
//
//   ('local','type')  or  ('local','type',{'GUID':'value','GUID':'value'})
//
// with no blanks, tags in stored order (ascending GUID text, upper case), and inside the apostrophes
// each "\" written "\\" and each "'" written "\'" (nothing else is escaped). The type id and the tag
// values are widened byte by byte; reading narrows them to the low 8 bits of each UTF-16 unit.
#ifndef VELRUN_QARN_QLM_KEY_TEXT_H_
#define VELRUN_QARN_QLM_KEY_TEXT_H_

#include "qarn/qlm/item_key.h"

namespace Qarn {
namespace Qlm {

Common::WString FormatText(const ItemKey& key);

// Reads a whole text. Tabs, line feeds and blanks may stand between tokens (a carriage return may
// not); "{}" means no tags; a tag id may be written in either case; an empty value adds no tag; of
// two pairs with one id the last wins. Any deviation throws Common::Error 0x014B002D "QLM: The item
// key format is invalid." whose field "token" holds the whole text.
// A tag id holding a character above 127 is no GUID text. `check`, when given, sees the type id and
// each tag value before they are narrowed.
ItemKey ParseText(const Common::WString& text);
ItemKey ParseText(const Common::WString& text, const NarrowedTextCheck& check);

}  // namespace Qlm
}  // namespace Qarn

#endif  // VELRUN_QARN_QLM_KEY_TEXT_H_
