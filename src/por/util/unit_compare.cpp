#include "por/util/unit_compare.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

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

// Positions of `traits` ordered by name (enumeration order kept within a name), and the range of
// one name in them.
std::vector<uint32_t> ByName(const std::vector<const View::Trait*>& traits) {
  std::vector<uint32_t> order(traits.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
    return NameRef::Less(traits[x]->GetName(), traits[y]->GetName());
  });
  return order;
}

std::pair<size_t, size_t> NameRange(const std::vector<const View::Trait*>& traits, const std::vector<uint32_t>& order,
                                    const NameRef& name) {
  auto lower = std::lower_bound(order.begin(), order.end(), name, [&](uint32_t x, const NameRef& n) {
    return NameRef::Less(traits[x]->GetName(), n);
  });
  auto upper = std::upper_bound(lower, order.end(), name, [&](const NameRef& n, uint32_t x) {
    return NameRef::Less(n, traits[x]->GetName());
  });
  return {static_cast<size_t>(lower - order.begin()), static_cast<size_t>(upper - order.begin())};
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

void WalkCompositeProperties(const View::CompositeValue& left, const View::CompositeValue& right,
                             CompositePropertyWalker& walker) {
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

// --- Equality -----------------------------------------------------------------------------------

bool TraitsIncluded(const View::Unit& a, const View::Unit& b) {
  const View::Traits& b_traits = b.GetTraits();
  bool included = true;
  auto each = MakeProcessor<const View::Trait>([&](const View::Trait& trait) {
    bool found = false;
    auto target = MakeProcessor<const View::Trait>([&](const View::Trait& other) {
      found = UnitsEqual(trait.GetValue(), other.GetValue());
      return found;
    });
    b_traits.ForEachNamed(trait.GetName(), target);
    included = found;
    return !included;
  });
  a.GetTraits().ForEach(each);
  return included;
}

bool TraitSetsMatch(const View::Unit& a, const View::Unit& b, UnitEquality equal) {
  std::vector<const View::Trait*> left = CollectTraits(a.GetTraits());
  std::vector<const View::Trait*> right = CollectTraits(b.GetTraits());
  if (left.empty() || right.empty()) return left.empty() && right.empty();
  std::vector<uint32_t> left_order = ByName(left);
  std::vector<uint32_t> right_order = ByName(right);
  // Each left trait takes the first equal right trait of its name; the pairs before that one were
  // compared and found unequal, the ones after it were never compared.
  std::vector<size_t> partner(left.size());
  std::vector<bool> matched(right.size(), false);
  for (uint32_t i = 0; i < left.size(); ++i) {
    auto [begin, end] = NameRange(right, right_order, left[i]->GetName());
    size_t k = begin;
    while (k < end && !equal(left[i]->GetValue(), right[right_order[k]]->GetValue())) ++k;
    if (k == end) return false;
    partner[i] = k;
    matched[k] = true;
  }
  // A right trait nobody took needs an equal left trait among those that never compared with it.
  for (size_t k = 0; k < right_order.size(); ++k) {
    if (matched[k]) continue;
    const View::Trait& trait = *right[right_order[k]];
    auto [begin, end] = NameRange(left, left_order, trait.GetName());
    bool found = false;
    for (size_t j = begin; j < end && !found; ++j) {
      uint32_t i = left_order[j];
      found = partner[i] < k && equal(left[i]->GetValue(), trait.GetValue());
    }
    if (!found) return false;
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
