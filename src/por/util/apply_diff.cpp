#include "por/util/apply_diff.h"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "por/in_memory_copy.h"
#include "por/in_memory_unit.h"
#include "por/module_error.h"
#include "por/util/binary_value_operation.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/properties.h"
#include "por/util/property_batch.h"
#include "por/util/state_arithmetic.h"
#include "por/util/traits.h"
#include "por/util/unit_to_text.h"
#include "por/util/unit_compare.h"
#include "por/util/value_access.h"
#include "por/util/view_decorators.h"
#include "por/value_type_index.h"

namespace Por {
namespace Util {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("por/util/apply_diff.cpp");

using namespace DiffMarker;

[[noreturn]] void ThrowMergeFailed(Common::LineTag tag) {
  ThrowModuleError(tag, ErrorCode::kMergeFailed, Common::Msg::PorMergeFailed);
}

std::unique_ptr<Construction::Unit> CopyWithout(const View::Unit& unit, const NameRef& marker,
                                                Construction::UnitFactory& factory) {
  return CopyUnit(View::ExcludeTraitUnit(unit, marker), factory);
}

// The property of a diff that stands for an existing base property.
std::unique_ptr<Construction::Unit> ResolveDiffProperty(const View::Unit& base, const View::Unit& diff,
                                                        Construction::UnitFactory& factory, bool& removed) {
  if (HasTrait(diff, kRemoved)) {
    removed = true;
    return nullptr;
  }
  if (HasTrait(diff, kAddOrUpdate)) {
    return ApplyDiffRaw(base, View::ExcludeTraitUnit(diff, kAddOrUpdate), factory, false);
  }
  if (HasTrait(diff, kAdded)) ThrowMergeFailed(VELRUN_TAG(1));  // a property cannot be added where it exists
  if (HasTrait(diff, kStateDeclaration)) return CopyWithout(diff, kStateDeclaration, factory);
  // State arithmetic on a copy of the base; the diff unit's own value is not used.
  void (*arithmetic)(Modification::Unit&, const View::Unit&) = nullptr;
  const View::Unit* operand = nullptr;
  if (HasTrait(diff, kIncrementState)) {
    arithmetic = &ApplyIncrement;
    operand = &GetUniqueTraitValue(diff, kIncrementState);
  } else if (HasTrait(diff, kDecrementState)) {
    arithmetic = &ApplyDecrement;
    operand = &GetUniqueTraitValue(diff, kDecrementState);
  } else if (HasTrait(diff, kBitwiseAndState)) {
    arithmetic = &ApplyBitwiseAnd;
    operand = &GetUniqueTraitValue(diff, kBitwiseAndState);
  } else if (HasTrait(diff, kBitwiseOrState)) {
    arithmetic = &ApplyBitwiseOr;
    operand = &GetUniqueTraitValue(diff, kBitwiseOrState);
  }
  if (arithmetic != nullptr) {
    std::unique_ptr<Construction::Unit> result = CopyUnit(base, factory);
    arithmetic(*result, *operand);
    return result;
  }
  return ApplyDiffRaw(base, diff, factory, false);
}

// The property of a diff whose name the base lacks: its unit with the markers of composed diffs
// removed, or nothing.
std::unique_ptr<Construction::Unit> AddedDiffProperty(const View::Unit& diff, Construction::UnitFactory& factory) {
  if (HasTrait(diff, kAddOrUpdate)) return CopyWithout(diff, kAddOrUpdate, factory);
  // A copy without the markers of one group, when the unit or a unit below it carries one of them.
  auto strip = [&](std::initializer_list<NameRef> markers) -> std::unique_ptr<Construction::Unit> {
    bool carried = false;
    for (const NameRef& marker : markers) carried = carried || HasTraitDeep(diff, marker);
    if (!carried) return nullptr;
    std::unique_ptr<Construction::Unit> copy = CopyUnit(diff, factory);
    for (const NameRef& marker : markers) RemoveTraitsRecursively(*copy, marker);
    return copy;
  };
  std::unique_ptr<Construction::Unit> copy = strip({kStateDeclaration});
  if (copy == nullptr) copy = strip({kIncrementState, kDecrementState});
  if (copy == nullptr) copy = strip({kBitwiseAndState, kBitwiseOrState});
  return copy;
}

class MergeValueOperation {
 public:
  using Result = bool;
  MergeValueOperation(const View::Unit& diff, Construction::UnitFactory& factory) : diff_(diff), factory_(factory) {}

  template <class L, class R>
  bool operator()(const L&, const R&) {
    result_ = CopyUnitValue(diff_, factory_);
    return true;
  }
  bool operator()(const View::CompositeValue& base, const View::CompositeValue& diff) {
    result_ = ApplyCompositeDiff(base, diff, factory_);
    return true;
  }
  bool operator()(const View::ArrayValue& base, const View::ArrayValue& diff) {
    result_ = ApplyArrayDiff(base, diff, factory_);
    return true;
  }

  std::unique_ptr<Construction::Unit> TakeResult() { return std::move(result_); }

 private:
  const View::Unit& diff_;
  Construction::UnitFactory& factory_;
  std::unique_ptr<Construction::Unit> result_;
};

// What the diff's traits named like one base trait do with it.
struct TraitFate {
  bool found = false;
  bool removed = false;
  std::unique_ptr<Construction::Unit> value;
};

// The unit of the named property of a composite unit, found inside the unit's visit (views may make
// their values on the fly); `is_composite` tells whether the unit is a composite at all.
const View::Unit* FindPropertyUnit(const View::Unit& unit, const NameRef& name, bool& is_composite) {
  const View::Unit* found = nullptr;
  is_composite = WithComposite(unit, [&](const View::CompositeValue& composite) {
    auto keep = MakeProcessor<const View::Property>([&](const View::Property& property) {
      found = &property.GetUnit();
      return true;
    });
    composite.Find(name, keep);
  });
  return found;
}

const View::Unit& RecordProperty(const View::Unit& record, const NameRef& name, Common::LineTag missing) {
  bool is_composite = false;
  const View::Unit* unit = FindPropertyUnit(record, name, is_composite);
  if (!is_composite) throw MakeTypeMismatchError(Type::kComposite, GetValueTypeIndex(record));
  if (unit == nullptr) ThrowMergeFailed(missing);
  return *unit;
}

// A "FullDiff" record against one base trait value: whether its PreviousValue is that value (a NaN
// value matches a NaN record; trait sets hold one trait per equal value in this order), and what
// its NewValue makes of it.
void ApplyTraitRecord(const View::Unit& base_value, const View::Unit& record, Construction::UnitFactory& factory,
                      TraitFate& fate) {
  const View::Unit& previous = RecordProperty(record, kPreviousValue, VELRUN_TAG(2));
  if (HasTrait(previous, kAdded) || CompareUnits(base_value, previous) != 0) return;
  fate.found = true;
  const View::Unit& next = RecordProperty(record, kNewValue, VELRUN_TAG(3));
  if (HasTrait(next, kRemoved)) {
    fate.removed = true;
  } else {
    fate.value = ApplyDiffRaw(base_value, next, factory, false);
  }
}

TraitFate ResolveBaseTrait(const View::Trait& base, const View::Unit& diff, Construction::UnitFactory& factory) {
  TraitFate fate;
  auto each = MakeProcessor<const View::Trait>([&](const View::Trait& trait) {
    const View::Unit& value = trait.GetValue();
    if (HasTrait(value, kFullDiff)) {
      if (fate.found) ThrowMergeFailed(VELRUN_TAG(4));
      ApplyTraitRecord(base.GetValue(), value, factory, fate);
      return fate.found;
    }
    if (HasTrait(value, kAdded)) return false;  // added traits are handled with the diff's own traits
    if (fate.found) ThrowMergeFailed(VELRUN_TAG(5));
    fate.found = true;
    if (HasTrait(value, kRemoved)) {
      fate.removed = true;
    } else {
      fate.value = ApplyDiffRaw(base.GetValue(), value, factory, false);
    }
    return false;
  });
  diff.GetTraits().ForEachNamed(base.GetName(), each);
  return fate;
}

// The trait a diff trait adds, or null.
std::unique_ptr<Construction::Unit> AddedTraitValue(const View::Unit& value, Construction::UnitFactory& factory) {
  if (HasTrait(value, kFullDiff)) {
    bool is_composite = false;
    const View::Unit* previous = FindPropertyUnit(value, kPreviousValue, is_composite);
    if (!is_composite) ThrowUnexpectedValueType();
    if (previous == nullptr) ThrowPropertyNotFound(kPreviousValue);
    if (!HasTrait(*previous, kAdded)) return nullptr;
    const View::Unit* next = FindPropertyUnit(value, kNewValue, is_composite);
    if (next == nullptr) ThrowPropertyNotFound(kNewValue);
    return CopyUnit(*next, factory);
  }
  if (!HasTrait(value, kAdded)) return nullptr;
  std::unique_ptr<Construction::Unit> copy = CopyUnit(value, factory);
  RemoveTraits(*copy, kAdded);
  return copy;
}

// ApplyCompositeDiff over an in-memory base and diff: one walk over both sorted property vectors
// instead of a search per property, with the same results.
void MergePropertyVectors(const OwnedVector<Construction::Property>& base,
                          const OwnedVector<Construction::Property>& diff, Construction::CompositeValue& result,
                          Construction::UnitFactory& factory) {
  std::vector<bool> kept(base.size(), false);
  uint32_t j = 0;
  for (uint32_t i = 0; i < base.size(); ++i) {
    const View::Property& property = *base[i];
    while (j < diff.size() && NameRef::Less(diff[j]->GetName(), property.GetName())) ++j;
    std::unique_ptr<Construction::Unit> merged;
    bool removed = false;
    if (j < diff.size() && diff[j]->GetName() == property.GetName()) {
      merged = ResolveDiffProperty(property.GetUnit(), diff[j]->GetUnit(), factory, removed);
    } else {
      merged = CopyUnit(property.GetUnit(), factory);
    }
    if (removed) continue;
    result.Set(factory.CreateProperty(property.GetName(), std::move(merged)));
    kept[i] = true;
  }
  PropertyBatch added_properties;
  uint32_t i = 0;
  for (j = 0; j < diff.size(); ++j) {
    const View::Property& change = *diff[j];
    while (i < base.size() && NameRef::Less(base[i]->GetName(), change.GetName())) ++i;
    const bool in_result = i < base.size() && base[i]->GetName() == change.GetName() && kept[i];
    const View::Unit& unit = change.GetUnit();
    std::unique_ptr<Construction::Unit> added;
    if (HasTrait(unit, kAdded)) {
      added = CopyWithout(unit, kAdded, factory);
    } else if (!in_result) {
      added = AddedDiffProperty(unit, factory);
    }
    if (added != nullptr) added_properties.Add(change.GetName(), std::move(added));
  }
  added_properties.StoreInto(result, factory);
}

// The diff's traits, indexed for resolving base traits: per name, the "FullDiff" records by their
// PreviousValue in the unit order (then in diff order), so that a base trait finds its record by a
// halving search instead of trying every trait of its name. Names whose diff traits hold anything
// else than records and added traits (or records of an unexpected shape) resolve as
// ResolveBaseTrait does, trait by trait.
class RecordIndex {
 public:
  explicit RecordIndex(const View::Unit& diff) : diff_(diff) {
    auto each = MakeProcessor<const View::Trait>([&](const View::Trait& trait) {
      if (names_.empty() || names_.back().name != trait.GetName()) names_.push_back(Name{trait.GetName(), false, {}});
      Name& name = names_.back();
      const View::Unit& value = trait.GetValue();
      if (HasTrait(value, kFullDiff)) {
        bool is_composite = false;
        const View::Unit* previous = FindPropertyUnit(value, kPreviousValue, is_composite);
        if (previous == nullptr) {
          name.linear = true;
        } else if (!HasTrait(*previous, kAdded)) {
          name.records.push_back(Record{previous, &value, name.records.size()});
        }
      } else if (!HasTrait(value, kAdded)) {
        name.linear = true;
      }
      return false;
    });
    diff.GetTraits().ForEach(each);
    for (Name& name : names_) {
      std::sort(name.records.begin(), name.records.end(), [](const Record& a, const Record& b) {
        const int c = CompareUnits(*a.previous, *b.previous);
        return c != 0 ? c < 0 : a.position < b.position;
      });
    }
    // A view may list names out of order: fall back to the trait-by-trait resolution then.
    for (size_t i = 1; i < names_.size(); ++i) ordered_ = ordered_ && NameRef::Less(names_[i - 1].name, names_[i].name);
  }

  TraitFate Resolve(const View::Trait& base, Construction::UnitFactory& factory) const {
    if (!ordered_) return ResolveBaseTrait(base, diff_, factory);
    auto name = std::lower_bound(names_.begin(), names_.end(), base.GetName(),
                                 [](const Name& n, const NameRef& wanted) { return NameRef::Less(n.name, wanted); });
    if (name == names_.end() || name->name != base.GetName()) return TraitFate();
    if (name->linear) return ResolveBaseTrait(base, diff_, factory);
    const View::Unit& value = base.GetValue();
    auto record = std::lower_bound(name->records.begin(), name->records.end(), value,
                                   [](const Record& r, const View::Unit& v) { return CompareUnits(*r.previous, v) < 0; });
    TraitFate fate;
    if (record != name->records.end() && CompareUnits(*record->previous, value) == 0) {
      ApplyTraitRecord(value, *record->record, factory, fate);
    }
    return fate;
  }

 private:
  struct Record {
    const View::Unit* previous;
    const View::Unit* record;
    size_t position;
  };
  struct Name {
    NameRef name;
    bool linear = false;
    std::vector<Record> records;
  };

  const View::Unit& diff_;
  std::vector<Name> names_;
  bool ordered_ = true;
};

}  // namespace

std::unique_ptr<Construction::Unit> ApplyDiff(const View::Unit& base, const View::Unit& diff,
                                              Construction::UnitFactory& factory) {
  try {
    return ApplyDiffRaw(base, diff, factory, true);
  } catch (const Common::Error& error) {
    Common::Error wrapped = MakeError(VELRUN_TAG(9), ErrorCode::kMergeFailed, Common::Msg::PorMergeFailedDetails,
                                      UnitToText(base), UnitToText(diff));
    wrapped.SetCause(error);
    throw ModuleError(wrapped);
  }
}

namespace {

// Whether the diff changes only properties of the base, a composite: its only trait "PackedDiff",
// and a base that does not carry the marker itself (ApplyDiff's cases otherwise).
bool ChangesPropertiesOnly(const View::Unit& base, const View::Unit& diff) {
  if (!HasTrait(diff, kPackedDiff)) return false;
  bool marker_only = true;
  auto each_trait = MakeProcessor<const View::Trait>([&](const View::Trait& trait) {
    marker_only = trait.GetName() == NameRef(kPackedDiff);
    return !marker_only;
  });
  diff.GetTraits().ForEach(each_trait);
  return marker_only && !HasTrait(base, kPackedDiff);
}

// The properties a property diff changes in `target`, each made anew as ApplyDiff would (a null
// unit: removed), in the diff's order. False, with nothing made, when ApplyDiff has to decide (a
// diff that is no composite, an "Added" property where one exists). Errors are wrapped as ApplyDiff's, showing `base` and `diff`.
bool MakePropertyChanges(const View::Unit& base, const View::CompositeValue& target, const View::Unit& diff,
                         Construction::UnitFactory& factory, std::vector<PropertyChange>& changes) {
  bool in_place = true;
  bool composite = false;
  try {
    composite = WithComposite(diff, [&](const View::CompositeValue& patch) {
      auto each = MakeProcessor<const View::Property>([&](const View::Property& change) {
        const View::Unit& unit = change.GetUnit();
        bool exists = false;
        std::unique_ptr<Construction::Unit> merged;
        bool removed = false;
        auto resolve = MakeProcessor<const View::Property>([&](const View::Property& property) {
          exists = true;
          // An "Added" property where one exists is refused, or replaced after a removal: ApplyDiff decides.
          if (HasTrait(unit, kAdded)) return true;
          merged = ResolveDiffProperty(property.GetUnit(), unit, factory, removed);
          return true;
        });
        target.Find(change.GetName(), resolve);
        if (exists && HasTrait(unit, kAdded)) {
          in_place = false;
          return true;
        }
        if (!exists) {
          merged = HasTrait(unit, kAdded) ? CopyWithout(unit, kAdded, factory) : AddedDiffProperty(unit, factory);
        } else if (removed) {
          merged = AddedDiffProperty(unit, factory);
        }
        if (merged != nullptr || exists) changes.push_back(PropertyChange{change.GetName(), std::move(merged)});
        return false;
      });
      patch.ForEach(each);
    });
  } catch (const Common::Error& error) {
    Common::Error wrapped = MakeError(VELRUN_TAG(10), ErrorCode::kMergeFailed, Common::Msg::PorMergeFailedDetails,
                                      UnitToText(base), UnitToText(diff));
    wrapped.SetCause(error);
    throw ModuleError(wrapped);
  }
  if (!composite || !in_place) changes.clear();
  return composite && in_place;
}

}  // namespace

bool ApplyDiffInPlace(Construction::Unit& base, const View::Unit& diff, Construction::UnitFactory& factory) {
  if (!HasTrait(diff, kPackedDiff)) return false;
  if (IsEmptyDiff(diff)) return true;
  if (!ChangesPropertiesOnly(base, diff)) return false;
  Construction::CompositeValue* target = FindConstructionCompositeValue(base);
  if (target == nullptr) return false;
  // Every changed property is made first, so that an error leaves the base as it was.
  std::vector<PropertyChange> changes;
  if (!MakePropertyChanges(base, *target, diff, factory, changes)) return false;
  PropertyBatch updated;
  for (PropertyChange& change : changes) {
    if (change.unit == nullptr) target->Remove(change.name);
  }
  for (PropertyChange& change : changes) {
    if (change.unit != nullptr) updated.Add(change.name, std::move(change.unit));
  }
  updated.StoreInto(*target, factory);
  return true;
}

std::shared_ptr<const Construction::Unit> ApplyDiffShared(const std::shared_ptr<const View::Unit>& base,
                                                          const View::Unit& diff, Construction::UnitFactory& factory) {
  const auto* root = dynamic_cast<const Object<CompositeValueHolder>*>(base.get());
  if (root == nullptr || !HasTrait(diff, kPackedDiff)) return nullptr;
  std::vector<PropertyChange> changes;
  if (!IsEmptyDiff(diff)) {
    if (!ChangesPropertiesOnly(*base, diff) || !MakePropertyChanges(*base, root->Value(), diff, factory, changes))
      return nullptr;
    std::sort(changes.begin(), changes.end(), [](const PropertyChange& a, const PropertyChange& b) {
      return NameRef::Compare(a.name, b.name) < 0;
    });
  }
  return ShareUnchangedProperties(base, changes);
}

std::unique_ptr<Construction::Unit> ApplyDiffRaw(const View::Unit& base, const View::Unit& diff,
                                                 Construction::UnitFactory& factory, bool require_packed) {
  if (require_packed && !HasTrait(diff, kPackedDiff)) ThrowMergeFailed(VELRUN_TAG(7));
  if (IsEmptyDiff(diff)) return CopyUnit(base, factory);
  if (HasTrait(diff, kFullElementCopy)) {
    std::unique_ptr<Construction::Unit> result = CopyUnit(diff, factory);
    RemoveTraits(*result, kPackedDiff);
    RemoveTraits(*result, kFullElementCopy);
    if (RemoveTraits(*result, kFixedTraitedFullCopy) == 0) CopyTraits(base, *result, factory);
    return result;
  }
  std::unique_ptr<Construction::Unit> result =
      HasTrait(diff, kTraitsOnlyDiff) ? CopyUnitValue(base, factory) : MergeValues(base, diff, factory);
  MergeTraits(base, diff, *result, factory);
  return result;
}

std::unique_ptr<Construction::Unit> MergeValues(const View::Unit& base, const View::Unit& diff,
                                                Construction::UnitFactory& factory) {
  MergeValueOperation op(diff, factory);
  BinaryValueOperation(base, diff, op, false);
  return op.TakeResult();
}

std::unique_ptr<Construction::Unit> ApplyCompositeDiff(const View::CompositeValue& base,
                                                       const View::CompositeValue& diff,
                                                       Construction::UnitFactory& factory) {
  std::unique_ptr<Construction::Unit> unit = factory.CreateComposite();
  Construction::CompositeValue* result = FindConstructionCompositeValue(*unit);
  if (result == nullptr) ThrowUnexpectedValueType();
  const auto* base_holder = dynamic_cast<const CompositeValueHolder*>(&base);
  const auto* diff_holder = dynamic_cast<const CompositeValueHolder*>(&diff);
  if (base_holder != nullptr && diff_holder != nullptr) {
    MergePropertyVectors(base_holder->Properties(), diff_holder->Properties(), *result, factory);
    return unit;
  }
  // The kept base properties go in first (in name order, so each is appended); the added ones,
  // which fall between them, are stored in one ordered batch.
  auto originals = MakeProcessor<const View::Property>([&](const View::Property& property) {
    std::unique_ptr<Construction::Unit> merged;
    bool removed = false;
    auto resolve = MakeProcessor<const View::Property>([&](const View::Property& change) {
      merged = ResolveDiffProperty(property.GetUnit(), change.GetUnit(), factory, removed);
      return true;
    });
    if (!diff.Find(property.GetName(), resolve)) merged = CopyUnit(property.GetUnit(), factory);
    if (!removed) result->Set(factory.CreateProperty(property.GetName(), std::move(merged)));
    return false;
  });
  base.ForEach(originals);
  PropertyBatch added_properties;
  auto additions = MakeProcessor<const View::Property>([&](const View::Property& change) {
    const View::Unit& unit = change.GetUnit();
    std::unique_ptr<Construction::Unit> added;
    if (HasTrait(unit, kAdded)) {
      added = CopyWithout(unit, kAdded, factory);
    } else if (!CompositeHasProperty(*result, change.GetName())) {
      added = AddedDiffProperty(unit, factory);
    }
    if (added != nullptr) added_properties.Add(change.GetName(), std::move(added));
    return false;
  });
  diff.ForEach(additions);
  added_properties.StoreInto(*result, factory);
  return unit;
}

std::unique_ptr<Construction::Unit> ApplyArrayDiff(const View::ArrayValue& base, const View::ArrayValue& diff,
                                                   Construction::UnitFactory& factory) {
  std::unique_ptr<Construction::Unit> unit = factory.CreateArray();
  Construction::ArrayValue* result = FindConstructionArrayValue(*unit);
  if (result == nullptr) ThrowUnexpectedValueType();
  std::vector<std::unique_ptr<Construction::Unit>> removed;  // compared by value only
  auto changes = MakeProcessor<const View::Unit>([&](const View::Unit& element) {
    if (HasTrait(element, kRemoved)) {
      removed.push_back(CopyUnitValue(element, factory));
    } else if (HasTrait(element, kAdded)) {
      result->PushBack(CopyWithout(element, kAdded, factory));
    }
    return false;
  });
  diff.ForEach(changes);
  // Sorted once, so that each original is looked up by halving, not against every removed value.
  auto value_less = [](const std::unique_ptr<Construction::Unit>& a, const std::unique_ptr<Construction::Unit>& b) {
    return CompareValues(*a, *b) < 0;
  };
  std::stable_sort(removed.begin(), removed.end(), value_less);
  auto is_removed = [&](const View::Unit& element) {
    auto at = std::lower_bound(removed.begin(), removed.end(), element,
                               [](const std::unique_ptr<Construction::Unit>& gone, const View::Unit& value) {
                                 return CompareValues(*gone, value) < 0;
                               });
    // The order may group values that are not equal (NaNs): equality decides within the run.
    for (; at != removed.end() && CompareValues(**at, element) == 0; ++at) {
      if (ValuesEqual(**at, element)) return true;
    }
    return false;
  };
  auto originals = MakeProcessor<const View::Unit>([&](const View::Unit& element) {
    if (!is_removed(element)) result->PushBack(CopyUnit(element, factory));
    return false;
  });
  base.ForEach(originals);
  return unit;
}

void MergeTraits(const View::Unit& base, const View::Unit& diff, Construction::Unit& result,
                 Construction::UnitFactory& factory) {
  // The traits of the result, added at the end in the set order so that a wide trait set is not
  // shifted once per trait; of order-equal ones the first stays, as when each was added at once.
  std::vector<std::pair<NameRef, std::unique_ptr<Construction::Unit>>> merged;
  RecordIndex records(diff);
  auto originals = MakeProcessor<const View::Trait>([&](const View::Trait& trait) {
    TraitFate fate = records.Resolve(trait, factory);
    if (fate.found && fate.removed) return false;
    std::unique_ptr<Construction::Unit> value = fate.found ? std::move(fate.value) : CopyUnit(trait.GetValue(), factory);
    merged.emplace_back(trait.GetName(), std::move(value));
    return false;
  });
  base.GetTraits().ForEach(originals);
  auto additions = MakeProcessor<const View::Trait>([&](const View::Trait& trait) {
    std::unique_ptr<Construction::Unit> added;
    try {
      added = AddedTraitValue(trait.GetValue(), factory);
    } catch (const Common::Error& error) {
      Common::Error wrapped = MakeError(VELRUN_TAG(8), ErrorCode::kMergeFailed, Common::Msg::PorMergeFailed);
      wrapped.SetCause(error);
      throw ModuleError(wrapped);
    }
    if (added != nullptr) merged.emplace_back(trait.GetName(), std::move(added));
    return false;
  });
  diff.GetTraits().ForEach(additions);
  auto less = [](const std::pair<NameRef, std::unique_ptr<Construction::Unit>>& a,
                 const std::pair<NameRef, std::unique_ptr<Construction::Unit>>& b) {
    const int c = NameRef::Compare(a.first, b.first);
    return c != 0 ? c < 0 : CompareUnits(*a.second, *b.second) < 0;
  };
  if (!std::is_sorted(merged.begin(), merged.end(), less)) std::stable_sort(merged.begin(), merged.end(), less);
  Construction::Traits& traits = result.GetTraits();
  for (auto& trait : merged) traits.Add(factory.CreateTrait(trait.first, std::move(trait.second)));
}

}  // namespace Util
}  // namespace Por
