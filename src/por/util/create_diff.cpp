#include "por/util/diff.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "common/number_format.h"
#include "por/limits.h"
#include "por/module_error.h"
#include "por/util/binary_value_operation.h"
#include "por/util/copy_unit.h"
#include "por/util/paths.h"
#include "por/util/properties.h"
#include "por/util/property_batch.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_depth.h"
#include "por/util/value_access.h"
#include "por/util/view_decorators.h"

namespace Por {
namespace Util {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("por/util/create_diff.cpp");

// The diff of two units below the root, with no check of their depth.
std::unique_ptr<Construction::Unit> DiffUnits(const View::Unit& old_unit, const View::Unit& new_unit,
                                              Construction::UnitFactory& factory);

// --- Exact equality ------------------------------------------------------------------------------
// The unit equality with the two loose cells made exact, so that no update is mistaken for "no
// change": Errors by their binary form, Doubles by IEEE equality and sign (NaN never equal).

bool ExactUnitsEqual(const View::Unit& a, const View::Unit& b);

bool SameScalar(double a, double b) { return a == b && std::signbit(a) == std::signbit(b); }
template <class T>
bool SameScalar(T a, T b) {
  return a == b;
}

bool SameError(const Common::Error& a, const Common::Error& b) {
  if (a.Record() == b.Record()) return true;
  if (a.GetCode() != b.GetCode()) return false;
  return Common::Error::Serialize(a) == Common::Error::Serialize(b);
}

class ExactArrayWalker final : public ArrayElementsWalker {
 public:
  bool OnPair(const View::Unit& left, const View::Unit& right) override {
    return !(equal = ExactUnitsEqual(left, right));
  }
  bool OnLeftOnly(const View::Unit&) override { return !(equal = false); }
  bool OnRightOnly(const View::Unit&) override { return !(equal = false); }
  bool equal = true;
};

class ExactCompositeWalker final : public CompositePropertyWalker {
 public:
  bool OnPair(const View::Property& left, const View::Property& right) override {
    return !(equal = ExactUnitsEqual(left.GetUnit(), right.GetUnit()));
  }
  bool OnLeftOnly(const View::Property&) override { return !(equal = false); }
  bool OnRightOnly(const View::Property&) override { return !(equal = false); }
  bool equal = true;
};

bool ExactArraysEqual(const View::ArrayValue& left, const View::ArrayValue& right) {
  if (left.GetSize() != right.GetSize()) return false;
  ExactArrayWalker walker;
  WalkArrayElements(left, right, walker);
  return walker.equal;
}

struct ExactValueComparator {
  using Result = bool;
  template <class L, class R>
  bool operator()(const L&, const R&) const {
    return false;
  }
  bool operator()(const View::NilValue&, const View::NilValue&) const { return true; }
  template <class T>
  bool operator()(const View::ScalarValue<T>& left, const View::ScalarValue<T>& right) const {
    return SameScalar(left.Get(), right.Get());
  }
  template <class T>
  bool operator()(const View::ComplexValue<T>& left, const View::ComplexValue<T>& right) const {
    return left.Get() == right.Get();
  }
  bool operator()(const View::ComplexValue<Common::Error>& left, const View::ComplexValue<Common::Error>& right) const {
    return SameError(left.Get(), right.Get());
  }
  bool operator()(const View::ArrayValue& left, const View::ArrayValue& right) const {
    return ExactArraysEqual(left, right);
  }
  bool operator()(const View::CompositeValue& left, const View::CompositeValue& right) const {
    ExactCompositeWalker walker;
    WalkCompositeProperties(left, right, walker);
    return walker.equal;
  }
};

bool ExactUnitsEqual(const View::Unit& a, const View::Unit& b) {
  if (&a == &b) return true;
  if (!TraitSetsMatch(a, b, &ExactUnitsEqual)) return false;
  ExactValueComparator op;
  return BinaryValueOperation(a, b, op, false);
}

// --- Value diffs ---------------------------------------------------------------------------------

// The value diff of one pair: a fresh copy of the new value (without the new unit's own traits)
// when the kinds differ or a value changed, the container diffs for two arrays or two composites.
class DiffValueOperation {
 public:
  using Result = bool;
  DiffValueOperation(const View::Unit& new_unit, Construction::UnitFactory& factory)
      : new_unit_(new_unit), factory_(factory) {}

  template <class L, class R>
  bool operator()(const L&, const R&) {
    result_ = CopyUnitValue(new_unit_, factory_);
    return true;
  }
  bool operator()(const View::NilValue&, const View::NilValue&) { return true; }
  template <class T>
  bool operator()(const View::ScalarValue<T>& left, const View::ScalarValue<T>& right) {
    if (!SameScalar(left.Get(), right.Get())) result_ = CopyUnitValue(new_unit_, factory_);
    return true;
  }
  template <class T>
  bool operator()(const View::ComplexValue<T>& left, const View::ComplexValue<T>& right) {
    if (!(left.Get() == right.Get())) result_ = CopyUnitValue(new_unit_, factory_);
    return true;
  }
  bool operator()(const View::ComplexValue<Common::Error>& left, const View::ComplexValue<Common::Error>& right) {
    if (!SameError(left.Get(), right.Get())) result_ = CopyUnitValue(new_unit_, factory_);
    return true;
  }
  bool operator()(const View::ArrayValue& left, const View::ArrayValue& right) {
    result_ = CreateArrayDiff(left, right, factory_);
    return true;
  }
  bool operator()(const View::CompositeValue& left, const View::CompositeValue& right) {
    result_ = CreateCompositeDiff(left, right, factory_);
    return true;
  }

  std::unique_ptr<Construction::Unit> TakeResult() { return std::move(result_); }

 private:
  const View::Unit& new_unit_;
  Construction::UnitFactory& factory_;
  std::unique_ptr<Construction::Unit> result_;
};

// Collects the differing properties into a composite made on first need.
class CompositeDiffWalker final : public CompositePropertyWalker {
 public:
  explicit CompositeDiffWalker(Construction::UnitFactory& factory) : factory_(factory) {}

  bool OnPair(const View::Property& left, const View::Property& right) override {
    // One unit on both sides, as versions that share their unchanged properties hold: no change.
    if (&left.GetUnit() == &right.GetUnit()) return false;
    std::unique_ptr<Construction::Unit> diff = DiffUnits(left.GetUnit(), right.GetUnit(), factory_);
    if (diff != nullptr) Set(left.GetName(), std::move(diff));
    return false;
  }
  bool OnLeftOnly(const View::Property& left) override {
    std::unique_ptr<Construction::Unit> removed = factory_.CreateNil();
    AddFlagTrait(*removed, DiffMarker::kRemoved, factory_);
    Set(left.GetName(), std::move(removed));
    return false;
  }
  bool OnRightOnly(const View::Property& right) override {
    std::unique_ptr<Construction::Unit> added = CopyUnit(right.GetUnit(), factory_);
    AddFlagTrait(*added, DiffMarker::kAdded, factory_);
    Set(right.GetName(), std::move(added));
    return false;
  }

  std::unique_ptr<Construction::Unit> Release() {
    if (batch_.empty()) return nullptr;
    std::unique_ptr<Construction::Unit> result = factory_.CreateComposite();
    batch_.StoreInto(GetConstructionCompositeValue(*result), factory_);
    return result;
  }

 private:
  void Set(const NameRef& name, std::unique_ptr<Construction::Unit> unit) { batch_.Add(name, std::move(unit)); }

  Construction::UnitFactory& factory_;
  PropertyBatch batch_;
};

// A "FullDiff" record: {PreviousValue, NewValue}, the missing side a Nil marked "Added"/"Removed".
std::unique_ptr<Construction::Unit> MakeTraitRecord(const View::Unit* previous, const View::Unit* next,
                                                    Construction::UnitFactory& factory) {
  std::unique_ptr<Construction::Unit> record = factory.CreateComposite();
  AddFlagTrait(*record, DiffMarker::kFullDiff, factory);
  auto side = [&](const View::Unit* value, const NameRef& marker) {
    if (value != nullptr) return CopyUnit(*value, factory);
    std::unique_ptr<Construction::Unit> nil = factory.CreateNil();
    AddFlagTrait(*nil, marker, factory);
    return nil;
  };
  Construction::CompositeValue& value = GetConstructionCompositeValue(*record);
  value.Set(factory.CreateProperty(DiffMarker::kPreviousValue, side(previous, DiffMarker::kAdded)));
  value.Set(factory.CreateProperty(DiffMarker::kNewValue, side(next, DiffMarker::kRemoved)));
  return record;
}

// Adds the trait records to the value diff, which is made (an empty "TraitsOnlyDiff" composite) on
// first need when there is none.
class DiffTraitsRecorder {
 public:
  DiffTraitsRecorder(Construction::UnitFactory& factory, std::unique_ptr<Construction::Unit> value_diff)
      : factory_(factory), value_diff_(std::move(value_diff)) {}

  // Traits come in the set order of their side (name, then value).
  void Record(const View::Trait& trait, bool removed) {
    const View::Unit* value = &trait.GetValue();
    std::unique_ptr<Construction::Unit> record =
        removed ? MakeTraitRecord(value, nullptr, factory_) : MakeTraitRecord(nullptr, value, factory_);
    EnsureResult();
    records_.push_back(PendingRecord{trait.GetName(), removed, std::move(record)});
  }

  // The records are added in the trait set order, so that many of one name do not shift the set.
  // Within a name, records of removed traits (a Nil NewValue) sort before those of added ones, each
  // kind by its trait value: the order they were recorded in once split by kind, so no sort is
  // needed then.
  std::unique_ptr<Construction::Unit> Release() {
    for (size_t begin = 0; begin < records_.size();) {
      size_t end = begin + 1;
      while (end < records_.size() && records_[end].name == records_[begin].name) ++end;
      std::stable_partition(records_.begin() + begin, records_.begin() + end,
                            [](const PendingRecord& r) { return r.removed; });
      begin = end;
    }
    auto less = [](const PendingRecord& a, const PendingRecord& b) {
      const int c = NameRef::Compare(a.name, b.name);
      return c != 0 ? c < 0 : CompareUnits(*a.record, *b.record) < 0;
    };
    if (!std::is_sorted(records_.begin(), records_.end(), less)) {
      std::stable_sort(records_.begin(), records_.end(), less);
    }
    for (PendingRecord& record : records_) AddTrait(*value_diff_, record.name, std::move(record.record), factory_);
    records_.clear();
    return std::move(value_diff_);
  }

 private:
  Construction::Unit& EnsureResult() {
    if (!ensured_) {
      ensured_ = true;
      if (value_diff_ == nullptr) {
        value_diff_ = factory_.CreateComposite();
        AddFlagTrait(*value_diff_, DiffMarker::kTraitsOnlyDiff, factory_);
      } else if (HasTrait(*value_diff_, DiffMarker::kEmptyDiff)) {
        RemoveTraits(*value_diff_, DiffMarker::kEmptyDiff);
        AddFlagTrait(*value_diff_, DiffMarker::kTraitsOnlyDiff, factory_);
      }
    }
    return *value_diff_;
  }

  struct PendingRecord {
    NameRef name;
    bool removed;
    std::unique_ptr<Construction::Unit> record;
  };

  Construction::UnitFactory& factory_;
  std::unique_ptr<Construction::Unit> value_diff_;
  bool ensured_ = false;
  std::vector<PendingRecord> records_;
};

std::unique_ptr<Construction::Unit> DiffUnits(const View::Unit& old_unit, const View::Unit& new_unit,
                                              Construction::UnitFactory& factory) {
  return AddTraitDifferences(old_unit, new_unit, factory, CreateValueDiff(old_unit, new_unit, factory));
}

bool TooDeep(const View::Unit& unit, uint32_t limit) { return UnitDepth(unit, limit) > limit; }

// Finds a property unit one level below the roots that nests too deep, leaving out the units both
// roots hold: the diff never enters them.
class PairDepthWalker final : public CompositePropertyWalker {
 public:
  bool OnPair(const View::Property& left, const View::Property& right) override {
    if (&left.GetUnit() == &right.GetUnit()) return false;
    return too_deep = TooDeep(left.GetUnit(), kMaxUnitNesting - 1) || TooDeep(right.GetUnit(), kMaxUnitNesting - 1);
  }
  bool OnLeftOnly(const View::Property& left) override {
    return too_deep = TooDeep(left.GetUnit(), kMaxUnitNesting - 1);
  }
  bool OnRightOnly(const View::Property& right) override {
    return too_deep = TooDeep(right.GetUnit(), kMaxUnitNesting - 1);
  }
  bool too_deep = false;
};

// Whether either unit nests deeper than units from outside may. Two composites (versions of one
// object share the units of the properties a change left alone) are walked apart from the units
// both hold, so a diff of two versions walks what changed, not the whole object.
bool PairTooDeep(const View::Unit& old_unit, const View::Unit& new_unit) {
  bool composites = false;
  PairDepthWalker walker;
  WithComposite(old_unit, [&](const View::CompositeValue& left) {
    WithComposite(new_unit, [&](const View::CompositeValue& right) {
      composites = true;
      WalkCompositeProperties(left, right, walker);
    });
  });
  if (!composites) return TooDeep(old_unit, kMaxUnitNesting) || TooDeep(new_unit, kMaxUnitNesting);
  if (walker.too_deep) return true;
  bool too_deep = false;
  auto trait = MakeProcessor<const View::Trait>([&](const View::Trait& t) {
    return too_deep = TooDeep(t.GetValue(), kMaxUnitNesting - 1);
  });
  old_unit.GetTraits().ForEach(trait);
  if (!too_deep) new_unit.GetTraits().ForEach(trait);
  return too_deep;
}

[[noreturn]] void ThrowTooDeep(Common::LineTag tag) {
  ThrowModuleError(tag, ErrorCode::kGeneral, Common::Msg::PorDiffTooDeep, Common::DecimalWText(kMaxUnitNesting));
}

}  // namespace

std::unique_ptr<Construction::Unit> CreatePackedDiff(const View::Unit& old_unit, const View::Unit& new_unit,
                                                     Construction::UnitFactory& factory) {
  std::unique_ptr<Construction::Unit> diff = CreateDiffRaw(old_unit, new_unit, factory);
  if (diff == nullptr) diff = CreateEmptyDiff(factory);
  AddFlagTrait(*diff, DiffMarker::kPackedDiff, factory);
  return diff;
}

std::unique_ptr<Construction::Unit> CreateDiffRaw(const View::Unit& old_unit, const View::Unit& new_unit,
                                                  Construction::UnitFactory& factory) {
  // The walks below recurse once per level: units deeper than any unit from outside are refused
  // before them, and so is a diff that nests deeper than its units (a trait record adds levels),
  // whose stream no reader would take back.
  if (PairTooDeep(old_unit, new_unit)) ThrowTooDeep(VELRUN_TAG(1));
  std::unique_ptr<Construction::Unit> diff = DiffUnits(old_unit, new_unit, factory);
  if (diff != nullptr && TooDeep(*diff, kMaxUnitNesting)) ThrowTooDeep(VELRUN_TAG(2));
  return diff;
}

std::unique_ptr<Construction::Unit> CreateEmptyDiff(Construction::UnitFactory& factory) {
  std::unique_ptr<Construction::Unit> diff = factory.CreateNil();
  AddFlagTrait(*diff, DiffMarker::kEmptyDiff, factory);
  return diff;
}

bool IsEmptyDiff(const View::Unit& diff) { return HasTrait(diff, DiffMarker::kEmptyDiff); }

std::unique_ptr<Construction::Unit> CreateValueDiff(const View::Unit& old_unit, const View::Unit& new_unit,
                                                    Construction::UnitFactory& factory) {
  DiffValueOperation op(new_unit, factory);
  BinaryValueOperation(old_unit, new_unit, op, false);
  return op.TakeResult();
}

std::unique_ptr<Construction::Unit> AddTraitDifferences(const View::Unit& old_unit, const View::Unit& new_unit,
                                                        Construction::UnitFactory& factory,
                                                        std::unique_ptr<Construction::Unit> value_diff) {
  if (value_diff != nullptr && HasTrait(*value_diff, DiffMarker::kFullElementCopy)) {
    CopyTraits(new_unit, *value_diff, factory);
    AddFlagTrait(*value_diff, DiffMarker::kFixedTraitedFullCopy, factory);
    return value_diff;
  }
  // Traits pair by name and exactly equal value; the unpaired ones of each side become records.
  // Exactly equal traits are order-equal, and a trait set holds one trait per order-equal value,
  // so one walk over both ordered sets finds the pairs.
  DiffTraitsRecorder recorder(factory, std::move(value_diff));
  const std::vector<const View::Trait*> old_traits = GetOrderedTraits(old_unit);
  const std::vector<const View::Trait*> new_traits = GetOrderedTraits(new_unit);
  size_t i = 0;
  size_t j = 0;
  while (i < old_traits.size() || j < new_traits.size()) {
    const int c = i == old_traits.size() ? 1 : j == new_traits.size() ? -1
                                                                      : CompareTraitOrder(*old_traits[i], *new_traits[j]);
    if (c == 0 && ExactUnitsEqual(old_traits[i]->GetValue(), new_traits[j]->GetValue())) {
      ++i;
      ++j;
      continue;
    }
    if (c <= 0) recorder.Record(*old_traits[i++], true);
    if (c >= 0) recorder.Record(*new_traits[j++], false);
  }
  return recorder.Release();
}

std::unique_ptr<Construction::Unit> CreateArrayDiff(const View::ArrayValue& old_value, const View::ArrayValue& new_value,
                                                    Construction::UnitFactory& factory) {
  if (ExactArraysEqual(old_value, new_value)) return nullptr;
  std::unique_ptr<Construction::Unit> diff = CopyArrayValue(new_value, factory);
  AddFlagTrait(*diff, DiffMarker::kFullElementCopy, factory);
  return diff;
}

std::unique_ptr<Construction::Unit> CreateCompositeDiff(const View::CompositeValue& old_value,
                                                        const View::CompositeValue& new_value,
                                                        Construction::UnitFactory& factory) {
  CompositeDiffWalker walker(factory);
  WalkCompositeProperties(old_value, new_value, walker);
  return walker.Release();
}

void PackedDiffBuilder::DeclareState(const Common::WString& path, const View::Unit& value) {
  View::AddNilTraitUnit declared(value, DiffMarker::kStateDeclaration);
  if (root_ != nullptr) {
    PutUnitAtPath(root_, path, declared, factory_);  // leaves the root as it was when it fails
    return;
  }
  std::unique_ptr<Construction::Unit> root = factory_.CreateComposite();
  PutUnitAtPath(root, path, declared, factory_);
  root_ = std::move(root);
}

std::unique_ptr<Construction::Unit> PackedDiffBuilder::Release() {
  if (root_ == nullptr) return CreateEmptyDiff(factory_);
  AddFlagTrait(*root_, DiffMarker::kPackedDiff, factory_);
  return std::move(root_);
}

}  // namespace Util
}  // namespace Por
