#include "por/util/unit_compare.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "por/in_memory_unit.h"

namespace Por {
namespace Util {
namespace {

// --- Pair-walk callbacks of the comparisons -------------------------------------------------------

class ArrayEqualityChecker final : public ArrayElementsWalker {
 public:
  bool OnPair(const View::Unit& left, const View::Unit& right) override {
    equal = UnitsEqual(left, right);
    return !equal;
  }
  bool OnLeftOnly(const View::Unit&) override { return Unequal(); }
  bool OnRightOnly(const View::Unit&) override { return Unequal(); }
  bool equal = true;

 private:
  bool Unequal() {
    equal = false;
    return true;
  }
};

class CompositeEqualityChecker final : public CompositePropertyWalker {
 public:
  bool OnPair(const View::Property& left, const View::Property& right) override {
    equal = UnitsEqual(left.GetUnit(), right.GetUnit());
    return !equal;
  }
  bool OnLeftOnly(const View::Property&) override { return Unequal(); }
  bool OnRightOnly(const View::Property&) override { return Unequal(); }
  bool equal = true;

 private:
  bool Unequal() {
    equal = false;
    return true;
  }
};

class ArrayComparisonWalker final : public ArrayElementsWalker {
 public:
  bool OnPair(const View::Unit& left, const View::Unit& right) override {
    result = CompareUnits(left, right);
    return result != 0;
  }
  bool OnLeftOnly(const View::Unit&) override {
    result = 1;
    return true;
  }
  bool OnRightOnly(const View::Unit&) override {
    result = -1;
    return true;
  }
  int result = 0;
};

// Trait order within the set order: name first, then value.
int CompareTraitItems(const View::Trait& a, const View::Trait& b) {
  int c = NameRef::Compare(a.GetName(), b.GetName());
  return c != 0 ? c : CompareUnits(a.GetValue(), b.GetValue());
}

bool HasAnyTrait(const View::Unit& unit) {
  bool any = false;
  auto first = MakeProcessor<const View::Trait>([&](const View::Trait&) { return any = true; });
  unit.GetTraits().ForEach(first);
  return any;
}

std::vector<const View::Trait*> CollectTraits(const View::Traits& traits) {
  std::vector<const View::Trait*> out;
  auto each = MakeProcessor<const View::Trait>([&](const View::Trait& trait) {
    out.push_back(&trait);
    return false;
  });
  traits.ForEach(each);
  return out;
}

// The trait set in order without order-equal repeats. Trait sets enumerate that way; a view that
// does not (one that shows a trait twice, say) is sorted here, so trait sets compare as sets.
std::vector<const View::Trait*> OrderedTraitSet(const View::Traits& traits) {
  std::vector<const View::Trait*> out = CollectTraits(traits);
  // The in-memory trait set keeps that order itself.
  if (out.size() < 2 || dynamic_cast<const TraitsHolder*>(&traits) != nullptr) return out;
  for (size_t i = 1; i < out.size(); ++i) {
    if (CompareTraitItems(*out[i - 1], *out[i]) < 0) continue;
    std::stable_sort(out.begin(), out.end(),
                     [](const View::Trait* x, const View::Trait* y) { return CompareTraitItems(*x, *y) < 0; });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const View::Trait* x, const View::Trait* y) { return CompareTraitItems(*x, *y) == 0; }),
              out.end());
    break;
  }
  return out;
}

bool HasPropertyAbove(const View::CompositeValue& composite, const NameRef& bound) {
  bool found = false;
  auto scan = MakeProcessor<const View::Property>([&](const View::Property& property) {
    found = NameRef::Compare(property.GetName(), bound) > 0;
    return found;
  });
  composite.ForEach(scan);
  return found;
}

// CompareComposites over two in-memory composites: one walk over both sorted property vectors.
int ComparePropertyVectors(const OwnedVector<Construction::Property>& left,
                           const OwnedVector<Construction::Property>& right);

// The order of two sorted sets that differ, lexicographically with a proper prefix first: `left_min`
// and `right_min` are the smallest items each side has that the other lacks (at most one null);
// `left_holds` tells which of them is the smallest difference m. The side holding m is the smaller
// one exactly when the other side goes on past m.
int OrderOfDifferingSets(bool left_holds, bool other_goes_on) {
  if (left_holds) return other_goes_on ? -1 : 1;
  return other_goes_on ? 1 : -1;
}

}  // namespace

// --- Pair walks ---------------------------------------------------------------------------------

void WalkArrayElements(const View::ArrayValue& left, const View::ArrayValue& right, ArrayElementsWalker& walker) {
  uint32_t left_size = left.GetSize();
  uint32_t right_size = right.GetSize();
  uint32_t common = std::min(left_size, right_size);
  bool stop = false;
  uint32_t index = 0;
  auto pairs = MakeProcessor<const View::Unit>([&](const View::Unit& left_element) {
    if (index >= common) return true;
    auto pair = MakeProcessor<const View::Unit>([&](const View::Unit& right_element) {
      stop = walker.OnPair(left_element, right_element);
      return true;
    });
    right.At(index++, pair);
    return stop;
  });
  if (common > 0) left.ForEach(pairs);
  if (stop) return;
  const View::ArrayValue& longer = left_size <= right_size ? right : left;
  uint32_t longer_size = std::max(left_size, right_size);
  auto extra = MakeProcessor<const View::Unit>([&](const View::Unit& element) {
    stop = left_size <= right_size ? walker.OnRightOnly(element) : walker.OnLeftOnly(element);
    return true;
  });
  for (uint32_t i = common; i < longer_size && !stop; ++i) longer.At(i, extra);
}

namespace {

// Both composites in memory: one walk over both sorted property vectors instead of a search per
// property. The callbacks come in the same order as from the general walk: the left properties
// (pairs and left-only ones) in order, then the right-only ones.
void WalkPropertyVectors(const OwnedVector<Construction::Property>& left,
                         const OwnedVector<Construction::Property>& right, CompositePropertyWalker& walker) {
  // Versions of one object share their names' texts: a shared text is an equal name, unread.
  auto compare = [](const NameRef& a, const NameRef& b) {
    return a.GetText() == b.GetText() ? 0 : NameRef::Compare(a, b);
  };
  std::vector<uint32_t> right_only;
  uint32_t j = 0;
  for (uint32_t i = 0; i < left.size(); ++i) {
    int c = 1;
    while (j < right.size() && (c = compare(right[j]->GetName(), left[i]->GetName())) < 0) {
      right_only.push_back(j++);
    }
    if (j < right.size() && c == 0) {
      if (walker.OnPair(*left[i], *right[j++])) return;
    } else if (walker.OnLeftOnly(*left[i])) {
      return;
    }
  }
  for (uint32_t k : right_only) {
    if (walker.OnRightOnly(*right[k])) return;
  }
  for (; j < right.size(); ++j) {
    if (walker.OnRightOnly(*right[j])) return;
  }
}

}  // namespace

void WalkCompositeProperties(const View::CompositeValue& left, const View::CompositeValue& right,
                             CompositePropertyWalker& walker) {
  const auto* left_holder = dynamic_cast<const CompositeValueHolder*>(&left);
  const auto* right_holder = dynamic_cast<const CompositeValueHolder*>(&right);
  if (left_holder != nullptr && right_holder != nullptr) {
    WalkPropertyVectors(left_holder->Properties(), right_holder->Properties(), walker);
    return;
  }
  bool stop = false;
  auto left_pass = MakeProcessor<const View::Property>([&](const View::Property& left_property) {
    auto pair = MakeProcessor<const View::Property>([&](const View::Property& right_property) {
      stop = walker.OnPair(left_property, right_property);
      return true;
    });
    if (!right.Find(left_property.GetName(), pair)) stop = walker.OnLeftOnly(left_property);
    return stop;
  });
  left.ForEach(left_pass);
  if (stop) return;
  auto stub = MakeProcessor<const View::Property>([](const View::Property&) { return true; });
  auto right_pass = MakeProcessor<const View::Property>([&](const View::Property& right_property) {
    if (!left.Find(right_property.GetName(), stub)) stop = walker.OnRightOnly(right_property);
    return stop;
  });
  right.ForEach(right_pass);
}

void WalkUnitTraits(const View::Unit& left, const View::Unit& right, UnitTraitsWalker& walker) {
  const View::Traits& left_traits = left.GetTraits();
  const View::Traits& right_traits = right.GetTraits();
  bool stop = false;
  auto left_pass = MakeProcessor<const View::Trait>([&](const View::Trait& left_trait) {
    bool paired = false;
    auto pair = MakeProcessor<const View::Trait>([&](const View::Trait& right_trait) {
      if (!UnitsEqual(left_trait.GetValue(), right_trait.GetValue())) return false;
      paired = true;
      stop = walker.OnPair(left_trait, right_trait);
      return true;
    });
    right_traits.ForEachNamed(left_trait.GetName(), pair);
    if (!paired) stop = walker.OnLeftOnly(left_trait);
    return stop;
  });
  left_traits.ForEach(left_pass);
  if (stop) return;
  auto right_pass = MakeProcessor<const View::Trait>([&](const View::Trait& right_trait) {
    bool found = false;
    auto partner = MakeProcessor<const View::Trait>([&](const View::Trait& left_trait) {
      found = UnitsEqual(left_trait.GetValue(), right_trait.GetValue());
      return found;
    });
    left_traits.ForEachNamed(right_trait.GetName(), partner);
    if (!found) stop = walker.OnRightOnly(right_trait);
    return stop;
  });
  right_traits.ForEach(right_pass);
}

std::vector<const View::Trait*> GetOrderedTraits(const View::Unit& unit) { return OrderedTraitSet(unit.GetTraits()); }

int CompareTraitOrder(const View::Trait& a, const View::Trait& b) { return CompareTraitItems(a, b); }

// --- Equality -----------------------------------------------------------------------------------

// Both trait sets in their order: a trait can only equal the trait of the other set that its order
// pairs it with (order-equal traits are one set element, and equal units are order-equal), so one
// walk over both decides, with one equality test per pair (NaNs are order-equal but not equal).
bool TraitsIncluded(const View::Unit& a, const View::Unit& b) {
  if (!HasAnyTrait(a)) return true;
  std::vector<const View::Trait*> left = OrderedTraitSet(a.GetTraits());
  std::vector<const View::Trait*> right = OrderedTraitSet(b.GetTraits());
  size_t k = 0;
  for (const View::Trait* trait : left) {
    int c = 1;
    while (k < right.size() && (c = CompareTraitItems(*right[k], *trait)) < 0) ++k;
    if (k == right.size() || c != 0 || !UnitsEqual(trait->GetValue(), right[k]->GetValue())) return false;
    ++k;
  }
  return true;
}

bool TraitSetsMatch(const View::Unit& a, const View::Unit& b, UnitEquality equal) {
  const bool a_has = HasAnyTrait(a);
  if (a_has != HasAnyTrait(b)) return false;
  if (!a_has) return true;
  std::vector<const View::Trait*> left = OrderedTraitSet(a.GetTraits());
  std::vector<const View::Trait*> right = OrderedTraitSet(b.GetTraits());
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (left[i]->GetName() != right[i]->GetName() || !equal(left[i]->GetValue(), right[i]->GetValue())) return false;
  }
  return true;
}

bool TraitsEqual(const View::Unit& a, const View::Unit& b) { return TraitSetsMatch(a, b, &UnitsEqual); }

bool UnitsEqual(const View::Unit& a, const View::Unit& b) {
  if (&a == &b) return true;
  return TraitsEqual(a, b) && ValuesEqual(a, b);
}

bool ArraysEqual(const View::ArrayValue& left, const View::ArrayValue& right) {
  if (left.GetSize() != right.GetSize()) return false;
  ArrayEqualityChecker checker;
  WalkArrayElements(left, right, checker);
  return checker.equal;
}

bool CompositesEqual(const View::CompositeValue& left, const View::CompositeValue& right) {
  CompositeEqualityChecker checker;
  WalkCompositeProperties(left, right, checker);
  return checker.equal;
}

// --- Order --------------------------------------------------------------------------------------

int CompareUnits(const View::Unit& a, const View::Unit& b) {
  if (&a == &b) return 0;
  int c = CompareValues(a, b);
  return c != 0 ? c : CompareTraits(a, b);
}

int CompareArrays(const View::ArrayValue& left, const View::ArrayValue& right) {
  uint32_t left_size = left.GetSize();
  uint32_t right_size = right.GetSize();
  if (left_size != right_size) return left_size < right_size ? -1 : 1;
  ArrayComparisonWalker walker;
  WalkArrayElements(left, right, walker);
  return walker.result;
}

// Name sets first, as sorted sequences compared lexicographically (a proper prefix first); equal
// name sets then compare their property units in name order.
int CompareComposites(const View::CompositeValue& left, const View::CompositeValue& right) {
  const auto* left_holder = dynamic_cast<const CompositeValueHolder*>(&left);
  const auto* right_holder = dynamic_cast<const CompositeValueHolder*>(&right);
  if (left_holder != nullptr && right_holder != nullptr) {
    return ComparePropertyVectors(left_holder->Properties(), right_holder->Properties());
  }
  int result = 0;
  bool has_left_only = false;
  NameRef left_only;
  auto left_pass = MakeProcessor<const View::Property>([&](const View::Property& left_property) {
    auto pair = MakeProcessor<const View::Property>([&](const View::Property& right_property) {
      if (result == 0) result = CompareUnits(left_property.GetUnit(), right_property.GetUnit());
      return true;
    });
    if (right.Find(left_property.GetName(), pair)) return false;
    has_left_only = true;
    left_only = left_property.GetName();
    return true;  // the first left-only name is the smallest one
  });
  left.ForEach(left_pass);

  bool has_right_only = false;
  NameRef right_only;
  auto stub = MakeProcessor<const View::Property>([](const View::Property&) { return true; });
  auto right_pass = MakeProcessor<const View::Property>([&](const View::Property& right_property) {
    if (left.Find(right_property.GetName(), stub)) return false;
    has_right_only = true;
    right_only = right_property.GetName();
    return true;
  });
  right.ForEach(right_pass);

  if (!has_left_only && !has_right_only) return result;
  bool left_holds = has_left_only && (!has_right_only || NameRef::Compare(left_only, right_only) < 0);
  return OrderOfDifferingSets(left_holds, left_holds ? HasPropertyAbove(right, left_only)
                                                     : HasPropertyAbove(left, right_only));
}

namespace {

int ComparePropertyVectors(const OwnedVector<Construction::Property>& left,
                           const OwnedVector<Construction::Property>& right) {
  // Name sets as sorted sequences, lexicographically with a proper prefix first; equal name sets
  // then by the first property pair (in name order) whose units differ.
  int result = 0;
  uint32_t i = 0;
  uint32_t j = 0;
  while (i < left.size() && j < right.size()) {
    const int c = NameRef::Compare(left[i]->GetName(), right[j]->GetName());
    if (c != 0) return c;  // the first differing name: the side holding the smaller one sorts first
    if (result == 0) result = CompareUnits(left[i]->GetUnit(), right[j]->GetUnit());
    ++i;
    ++j;
  }
  if (i == left.size() && j == right.size()) return result;
  return i < left.size() ? 1 : -1;  // a proper prefix sorts first
}

}  // namespace

// Trait sets as sorted sequences of (name, value), compared lexicographically with a proper prefix
// first: one pass over both ordered sets. (Searching each trait's partner in the other set, and then
// the smallest unmatched trait, compared nested trait values many times over: time exponential in
// the nesting depth, so that a stream of a few hundred bytes could stall a reader for hours.)
int CompareTraits(const View::Unit& a, const View::Unit& b) {
  std::vector<const View::Trait*> left = OrderedTraitSet(a.GetTraits());
  std::vector<const View::Trait*> right = OrderedTraitSet(b.GetTraits());
  size_t common = std::min(left.size(), right.size());
  for (size_t i = 0; i < common; ++i) {
    int c = CompareTraitItems(*left[i], *right[i]);
    if (c != 0) return c;
  }
  return left.size() < right.size() ? -1 : (left.size() > right.size() ? 1 : 0);
}

}  // namespace Util
}  // namespace Por
