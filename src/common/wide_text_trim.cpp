#include "common/wide_text_trim.h"

namespace Common {

bool IsTrimmedSpace(WChar c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

WString& TrimLeft(WString& text) {
  const auto first = FindFirstIf(text.begin(), text.end(), [](WChar c) { return !IsTrimmedSpace(c); });
  text.erase(text.begin(), first);
  return text;
}

WString& TrimRight(WString& text) {
  const auto last = FindFirstIf(text.rbegin(), text.rend(), [](WChar c) { return !IsTrimmedSpace(c); });
  text.erase(last.base(), text.end());
  return text;
}

WString Trim(WStringView text) {
  WString copy(text);
  TrimRight(copy);
  return TrimLeft(copy);
}

}  // namespace Common
