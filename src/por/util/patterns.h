// Unit patterns: the test whether a unit matches a pattern unit, and the copying edits that fill
// patterns.
//
// A pattern P matches a unit U when: P is Nil without traits (matches anything); or U has P's value
// type, every trait of P holds as a constraint on U (the trait's name picks the predicate, its
// value is the operand), P's value equals U's when P has no traits and is not a composite, or when
// P is a key pattern (IsKeyPattern), and every property of P exists in U and matches there. Constraint names: "AnyValue", "Between",
// "EqualValue", "Greater", "GreaterEqual", "Less", "LessEqual", "IncludedInArray",
// "ValueIncludedInArray", "In", "ValueIn", "Is", "Source", "PrimaryKey", "ForeignKey", "Like"
// ("%" any run, "_" one character), "Not", "Or" (no elements: matches all).
#ifndef VELRUN_POR_UTIL_PATTERNS_H_
#define VELRUN_POR_UTIL_PATTERNS_H_

#include <memory>

#include "por/unit_factory.h"

namespace Por {
namespace Util {

// Errors (Por::ModuleError): 0xFA000E for a trait name that is no constraint, a "Between" whose
// bounds differ in value type, a "Like" operand that is not a String; 0xFA0020 for a "Between"
// without "From" or "To".
bool MatchesPattern(const View::Unit& unit, const View::Unit& pattern);

// Whether MatchesPattern knows the trait name as a constraint.
bool IsPatternTrait(const char* name);

// A key pattern is a scalar (not Nil, an array or a composite) that carries "PrimaryKey" or
// "ForeignKey" and no trait but those, "Is" and "Source": it stands for a key, so it matches an
// equal value carrying its traits, never any value of the type.
bool IsKeyPattern(const View::Unit& pattern);

// A copy of the unit in which every trait named `old_name`, at any depth (inside trait values too),
// is replaced by a trait `new_name` holding a copy of `replacement` (used to fill the
// "ObjectIDPlaceholder" of a pattern with an "EqualValue" of an object's key).
std::unique_ptr<Construction::Unit> CopyWithTraitReplaced(const View::Unit& unit, const NameRef& old_name,
                                                          const NameRef& new_name, const View::Unit& replacement,
                                                          Construction::UnitFactory& factory);

// A copy of the unit without the one top-level trait of that name whose value is UnitsEqual to
// `value`; every other trait is copied.
std::unique_ptr<Construction::Unit> CopyWithoutTrait(const View::Unit& unit, const NameRef& name,
                                                     const View::Unit& value, Construction::UnitFactory& factory);

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_PATTERNS_H_
