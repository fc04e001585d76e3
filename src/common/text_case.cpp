#include "common/text_case.h"

#include <locale.h>
#include <wctype.h>

namespace Common {
namespace {

// The C.UTF-8 character classes: full Unicode case tables, whatever locale a script has set.
locale_t CaseLocale() {
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return locale;
}

bool MapCase(WString& text, bool upper) {
  if (text.empty()) return true;
  const locale_t locale = CaseLocale();
  if (locale == static_cast<locale_t>(0)) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const WChar u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      const wint_t cp = 0x10000 + ((wint_t{u} - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      const wint_t mapped = upper ? towupper_l(cp, locale) : towlower_l(cp, locale);
      if (mapped >= 0x10000 && mapped <= 0x10FFFF) {
        text[i] = static_cast<WChar>(0xD800 + ((mapped - 0x10000) >> 10));
        text[i + 1] = static_cast<WChar>(0xDC00 + ((mapped - 0x10000) & 0x3FF));
      }
      ++i;
      continue;
    }
    if (u >= 0xD800 && u <= 0xDFFF) continue;  // unpaired surrogate: no case
    const wint_t mapped = upper ? towupper_l(u, locale) : towlower_l(u, locale);
    // A mapping that would change the length in units (none in the BMP today) is not taken.
    if (mapped < 0x10000 && !(mapped >= 0xD800 && mapped <= 0xDFFF)) text[i] = static_cast<WChar>(mapped);
  }
  return true;
}

}  // namespace

bool ToUpper(WString& text) { return MapCase(text, true); }
bool ToLower(WString& text) { return MapCase(text, false); }

}  // namespace Common
