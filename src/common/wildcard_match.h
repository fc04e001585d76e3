// WildcardMatch: whole-text matching against a pattern with an any-run and an any-one character
// (the "%" and "_" of Like patterns).
#ifndef VELRUN_COMMON_WILDCARD_MATCH_H_
#define VELRUN_COMMON_WILDCARD_MATCH_H_

#include "common/types.h"

namespace Common {

// True when the whole text matches the pattern: `any_run` matches any run of characters, the empty
// one included; `any_one` matches exactly one character (a surrogate pair is one character, a lone
// surrogate too); every other pattern code unit matches the same code unit, case-sensitive. An
// empty pattern matches every text. Linear in practice, O(text * pattern) at worst; no recursion.
bool WildcardMatch(WStringView text, WStringView pattern, WChar any_run, WChar any_one);

}  // namespace Common

#endif  // VELRUN_COMMON_WILDCARD_MATCH_H_
