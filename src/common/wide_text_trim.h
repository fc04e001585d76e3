// Whitespace trimming of wide texts and a first-match search over code units. Whitespace is tab,
// line feed, vertical tab, form feed, carriage return and space; no other code unit is (code units
// of 128 and above never are, so a no-break space stays).
#ifndef VELRUN_COMMON_WIDE_TEXT_TRIM_H_
#define VELRUN_COMMON_WIDE_TEXT_TRIM_H_

#include "common/types.h"

namespace Common {

// The position of the first code unit in [first, last) for which `predicate` holds, or `last`.
template <typename Iterator, typename Predicate>
Iterator FindFirstIf(Iterator first, Iterator last, Predicate predicate) {
  for (; first != last; ++first) {
    if (predicate(*first)) return first;
  }
  return last;
}

bool IsTrimmedSpace(WChar c);

// Remove the leading (TrimLeft) or trailing (TrimRight) whitespace of `text` in place and return it.
WString& TrimLeft(WString& text);
WString& TrimRight(WString& text);

// A copy of `text` without its leading and trailing whitespace.
WString Trim(WStringView text);

}  // namespace Common

#endif  // VELRUN_COMMON_WIDE_TEXT_TRIM_H_
