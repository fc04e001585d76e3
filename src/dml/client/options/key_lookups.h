// Look-ups inside a match pattern: the property paths at which a pattern asks for one value (a key,
// or a plain value), so that a store can find the objects holding that value through an index
// instead of testing every object.
#ifndef VELRUN_DML_CLIENT_OPTIONS_KEY_LOOKUPS_H_
#define VELRUN_DML_CLIENT_OPTIONS_KEY_LOOKUPS_H_

#include <optional>
#include <vector>

#include "common/text.h"
#include "por/view.h"

namespace Dml {

// Every object the pattern matches holds, at `path` (a token path of property steps), a unit whose
// value equals `value`'s (Por::Util::ValuesEqual); with `element`, an array with such an element.
struct KeyLookup {
  Common::WString path;
  const Por::View::Unit* value;  // inside the pattern
  bool element = false;
};

// The look-ups of a pattern, shallowest first: an "EqualValue" whose operand carries "PrimaryKey" or
// "ForeignKey", or a key pattern (Por::Util::IsKeyPattern), at a property reached through
// composites only; an "IncludedInArray" or "ValueIncludedInArray" of such an operand there is an
// element look-up. Every trait and property of a pattern must hold, so each one found holds for
// every match. A pattern marked "ObjectID" (matched by key wherever the key is) gives none.
// `value` is never null here.
std::vector<KeyLookup> FindKeyLookups(const Por::View::Unit& pattern);

// The look-ups of plain values, shallowest first: a unit with no traits that is neither Nil, an
// array nor a composite, at a property reached through composites only (Por::Util::MatchesPattern
// takes it for a value of the same type that ValuesEqual accepts), and such a unit as the operand
// of an "EqualValue" there (or of an "IncludedInArray" or "ValueIncludedInArray": an element
// look-up). None for a pattern marked "ObjectID".
std::vector<KeyLookup> FindValueLookups(const Por::View::Unit& pattern);

// Look-ups whose union holds every object the pattern matches, from the first "Or" (a non-empty
// array of alternatives) on a unit reached through composites only whose every alternative has
// them: an alternative is covered by one of its key or value look-ups, else by the elements of a
// "ValueIn" (an array of plain values) at a property, one look-up each (none for an empty array),
// else by a bare Nil at a property: every object holding that path (`value` null, never an
// element look-up). Paths are the pattern's own. Null when no "Or" is covered so; none for a
// pattern marked "ObjectID".
std::optional<std::vector<KeyLookup>> FindAlternativeLookups(const Por::View::Unit& pattern);

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_OPTIONS_KEY_LOOKUPS_H_
