// Equality and order of whole units (values and traits), and the pair walks beneath them.
//
// UnitsEqual: the same object, or equal trait sets (compared as sets) and equal values.
// CompareUnits: the total order of units (-1, 0, 1): the value order, then the trait order. It
// orders same-name traits inside trait sets, so it must stay a strict weak order: trait sets and
// composite name sets are ordered as sorted sequences, lexicographically (see unit_compare.cpp).
#ifndef VELRUN_POR_UTIL_UNIT_COMPARE_H_
#define VELRUN_POR_UTIL_UNIT_COMPARE_H_

#include <memory>
#include <vector>

#include "por/util/value_compare.h"
#include "por/view.h"

namespace Por {
namespace Util {

bool UnitsEqual(const View::Unit& a, const View::Unit& b);
// Each unit's traits are included in the other's.
bool TraitsEqual(const View::Unit& a, const View::Unit& b);
// Every trait of each unit has a trait of the same name in the other whose value is `equal` to
// its value (the left trait's value first). `equal` must hold only for units the order calls equal
// (CompareUnits 0), as UnitsEqual does: the two ordered sets are then walked once, side by side.
using UnitEquality = bool (*)(const View::Unit& left, const View::Unit& right);
bool TraitSetsMatch(const View::Unit& a, const View::Unit& b, UnitEquality equal);
// The traits of a unit in the set order (name, then value by CompareUnits), without order-equal
// repeats, whatever order the unit's view enumerates them in.
std::vector<const View::Trait*> GetOrderedTraits(const View::Unit& unit);
// -1, 0 or 1: the trait set order (name, then value).
int CompareTraitOrder(const View::Trait& a, const View::Trait& b);
// Every trait of `a` has a trait of the same name in `b` whose value is UnitsEqual.
bool TraitsIncluded(const View::Unit& a, const View::Unit& b);
// Both empty, or both set and UnitsEqual.
template <class P1, class P2>
bool UnitPointersEqual(const P1& a, const P2& b) {
  if (a == nullptr || b == nullptr) return a == nullptr && b == nullptr;
  return UnitsEqual(*a, *b);
}

int CompareUnits(const View::Unit& a, const View::Unit& b);
inline bool UnitLess(const View::Unit& a, const View::Unit& b) { return &a != &b && CompareUnits(a, b) < 0; }
int CompareTraits(const View::Unit& a, const View::Unit& b);

// Callbacks of the pair walks; each answers true to stop the walk.
class ArrayElementsWalker : public Common::NonCopyable {
 public:
  virtual bool OnPair(const View::Unit& left, const View::Unit& right) = 0;
  virtual bool OnLeftOnly(const View::Unit& left) = 0;
  virtual bool OnRightOnly(const View::Unit& right) = 0;
};

class CompositePropertyWalker : public Common::NonCopyable {
 public:
  virtual bool OnPair(const View::Property& left, const View::Property& right) = 0;
  virtual bool OnLeftOnly(const View::Property& left) = 0;
  virtual bool OnRightOnly(const View::Property& right) = 0;
};

class UnitTraitsWalker : public Common::NonCopyable {
 public:
  virtual bool OnPair(const View::Trait& left, const View::Trait& right) = 0;
  virtual bool OnLeftOnly(const View::Trait& left) = 0;
  virtual bool OnRightOnly(const View::Trait& right) = 0;
};

// Elements paired by index; then the extra elements of the longer array, in order.
void WalkArrayElements(const View::ArrayValue& left, const View::ArrayValue& right, ArrayElementsWalker& walker);
// Left properties in name order, each paired with the right one of its name or reported left-only;
// then the right properties missing on the left.
void WalkCompositeProperties(const View::CompositeValue& left, const View::CompositeValue& right,
                             CompositePropertyWalker& walker);
// Left traits in order, each paired with the first right trait of its name and a UnitsEqual value or
// reported left-only; then the right traits without such a partner on the left.
void WalkUnitTraits(const View::Unit& left, const View::Unit& right, UnitTraitsWalker& walker);

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_UNIT_COMPARE_H_
