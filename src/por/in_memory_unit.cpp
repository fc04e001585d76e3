#include "por/in_memory_unit.h"

#include <cstring>

#include "por/in_memory_unit_factory.h"
#include "por/module_error.h"
#include "por/util/copy_unit.h"
#include "por/util/unit_compare.h"

namespace Por {
namespace {

int CompareNames(const NameRef& a, const NameRef& b) { return std::strcmp(a.GetText(), b.GetText()); }

// Deep copy of a unit of any implementation, for the Modification-level insertions.
std::unique_ptr<Construction::Unit> CopyForInsertion(std::unique_ptr<Modification::Unit> unit) {
  if (unit == nullptr) Util::ThrowNullUnit();
  Construction::InMemoryUnitFactory factory;
  return Util::CopyUnit(*unit, factory);
}

}  // namespace

TraitHolder::TraitHolder(const NameRef& name, std::unique_ptr<Construction::Unit> value)
    : value_(std::move(value)) {
  if (value_ == nullptr) Util::ThrowNullUnit();
  name_ = name;
}

PropertyHolder::PropertyHolder(const NameRef& name, std::unique_ptr<Construction::Unit> unit)
    : unit_(std::move(unit)) {
  if (unit_ == nullptr) Util::ThrowNullUnit();
  name_ = name;
}

// --- Traits -------------------------------------------------------------------------------------

uint32_t TraitsHolder::LowerBound(const NameRef& name) const {
  uint32_t lo = 0, hi = traits_.size();
  if (hi == 0 || CompareNames(traits_[hi - 1]->GetName(), name) < 0) return hi;  // after the last: appends
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (CompareNames(traits_[mid]->GetName(), name) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

uint32_t TraitsHolder::UpperBound(const NameRef& name, uint32_t from) const {
  uint32_t lo = from, hi = traits_.size();
  // Names at the end of the set are the common case: check the last trait first.
  if (lo < hi && CompareNames(traits_[hi - 1]->GetName(), name) <= 0) return hi;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (CompareNames(traits_[mid]->GetName(), name) <= 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

void TraitsHolder::ForEachNamed(const NameRef& name, ItemProcessor<const View::Trait>& processor) const {
  for (uint32_t i = LowerBound(name); i < traits_.size() && CompareNames(traits_[i]->GetName(), name) == 0; ++i) {
    if (processor.Process(*traits_[i])) return;
  }
}

void TraitsHolder::ForEach(ItemProcessor<const View::Trait>& processor) const {
  for (uint32_t i = 0; i < traits_.size(); ++i) {
    if (processor.Process(*traits_[i])) return;
  }
}

void TraitsHolder::Add(std::unique_ptr<View::Trait> trait) {
  if (trait == nullptr) Util::ThrowNullUnit();
  const NameRef& name = trait->GetName();
  const View::Unit& value = trait->GetValue();
  // Within the run of the name, the first trait whose value does not sort before the new one. The
  // run's end is found by halving too; a value above the run's last one (traits added in order, as
  // readers and bulk builders add them) costs one comparison.
  uint32_t lo = LowerBound(name);
  uint32_t hi = UpperBound(name, lo);
  if (hi > lo) {
    const int last = Util::CompareUnits(traits_[hi - 1]->GetValue(), value);
    if (last == 0) return;  // an exact duplicate: dropped
    if (last < 0) {
      traits_.Insert(hi, trait);
      return;
    }
    --hi;  // the last one sorts after the new value
  }
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (Util::CompareUnits(traits_[mid]->GetValue(), value) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < traits_.size() && CompareNames(traits_[lo]->GetName(), name) == 0 &&
      Util::CompareUnits(traits_[lo]->GetValue(), value) == 0) {
    return;  // an exact duplicate: dropped
  }
  traits_.Insert(lo, trait);
}

size_t TraitsHolder::Remove(const NameRef& name) {
  uint32_t first = LowerBound(name);
  uint32_t last = UpperBound(name, first);
  traits_.Erase(first, last);
  return last - first;
}

// --- Arrays -------------------------------------------------------------------------------------

Construction::Unit& ArrayValueHolder::Element(uint32_t index) const {
  if (index >= elements_.size()) Util::ThrowOutOfRange();
  return *elements_[index];
}

void ArrayValueHolder::Front(ItemProcessor<const View::Unit>& processor) const { processor.Process(Element(0)); }

void ArrayValueHolder::Back(ItemProcessor<const View::Unit>& processor) const {
  processor.Process(Element(elements_.size() - 1));
}

void ArrayValueHolder::At(uint32_t index, ItemProcessor<const View::Unit>& processor) const {
  processor.Process(Element(index));
}

void ArrayValueHolder::ForEach(ItemProcessor<const View::Unit>& processor) const {
  for (uint32_t i = 0; i < elements_.size(); ++i) {
    if (processor.Process(*elements_[i])) return;
  }
}

void ArrayValueHolder::Back(ItemProcessor<Modification::Unit>& processor) {
  processor.Process(Element(elements_.size() - 1));
}

void ArrayValueHolder::Front(ItemProcessor<Modification::Unit>& processor) { processor.Process(Element(0)); }

void ArrayValueHolder::At(uint32_t index, ItemProcessor<Modification::Unit>& processor) {
  processor.Process(Element(index));
}

void ArrayValueHolder::ForEach(ItemProcessor<Modification::Unit>& processor) {
  for (uint32_t i = 0; i < elements_.size(); ++i) {
    if (processor.Process(*elements_[i])) return;
  }
}

void ArrayValueHolder::Insert(uint32_t index, std::unique_ptr<Modification::Unit> unit) {
  if (index >= elements_.size()) Util::ThrowOutOfRange();
  std::unique_ptr<Construction::Unit> copy = CopyForInsertion(std::move(unit));
  elements_.Insert(index, copy);
}

void ArrayValueHolder::RemoveAt(uint32_t index) {
  if (index >= elements_.size()) Util::ThrowOutOfRange();
  elements_.Erase(index);
}

void ArrayValueHolder::PushBack(std::unique_ptr<Modification::Unit> unit) {
  std::unique_ptr<Construction::Unit> copy = CopyForInsertion(std::move(unit));
  elements_.PushBack(copy);
}

void ArrayValueHolder::PushFront(std::unique_ptr<Modification::Unit> unit) {
  std::unique_ptr<Construction::Unit> copy = CopyForInsertion(std::move(unit));
  elements_.Insert(0, copy);
}

void ArrayValueHolder::PopBack() {
  if (!elements_.empty()) elements_.Erase(elements_.size() - 1);
}

void ArrayValueHolder::PopFront() {
  if (!elements_.empty()) elements_.Erase(0);
}

void ArrayValueHolder::Back(ItemProcessor<Construction::Unit>& processor) {
  processor.Process(Element(elements_.size() - 1));
}

void ArrayValueHolder::Front(ItemProcessor<Construction::Unit>& processor) { processor.Process(Element(0)); }

void ArrayValueHolder::At(uint32_t index, ItemProcessor<Construction::Unit>& processor) {
  processor.Process(Element(index));
}

void ArrayValueHolder::ForEach(ItemProcessor<Construction::Unit>& processor) {
  for (uint32_t i = 0; i < elements_.size(); ++i) {
    if (processor.Process(*elements_[i])) return;
  }
}

void ArrayValueHolder::Insert(uint32_t index, std::unique_ptr<Construction::Unit> unit) {
  if (index >= elements_.size()) Util::ThrowOutOfRange();
  if (unit == nullptr) Util::ThrowNullUnit();
  elements_.Insert(index, unit);
}

void ArrayValueHolder::PushBack(std::unique_ptr<Construction::Unit> unit) {
  if (unit == nullptr) Util::ThrowNullUnit();
  elements_.PushBack(unit);
}

void ArrayValueHolder::PushFront(std::unique_ptr<Construction::Unit> unit) {
  if (unit == nullptr) Util::ThrowNullUnit();
  elements_.Insert(0, unit);
}

// --- Composites ---------------------------------------------------------------------------------

uint32_t CompositeValueHolder::LowerBound(const NameRef& name) const {
  uint32_t lo = 0, hi = properties_.size();
  if (hi == 0 || CompareNames(properties_[hi - 1]->GetName(), name) < 0) return hi;  // after the last: appends
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (CompareNames(properties_[mid]->GetName(), name) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

Construction::Property* CompositeValueHolder::Lookup(const NameRef& name) const {
  uint32_t pos = LowerBound(name);
  if (pos < properties_.size() && CompareNames(properties_[pos]->GetName(), name) == 0) return properties_[pos];
  return nullptr;
}

void CompositeValueHolder::ForEach(ItemProcessor<const View::Property>& processor) const {
  for (uint32_t i = 0; i < properties_.size(); ++i) {
    if (processor.Process(*properties_[i])) return;
  }
}

bool CompositeValueHolder::Find(const NameRef& name, ItemProcessor<const View::Property>& processor) const {
  Construction::Property* property = Lookup(name);
  if (property == nullptr) return false;
  processor.Process(*property);
  return true;
}

void CompositeValueHolder::ForEach(ItemProcessor<Modification::Property>& processor) {
  for (uint32_t i = 0; i < properties_.size(); ++i) {
    if (processor.Process(*properties_[i])) return;
  }
}

bool CompositeValueHolder::Find(const NameRef& name, ItemProcessor<Modification::Property>& processor) {
  Construction::Property* property = Lookup(name);
  if (property == nullptr) return false;
  processor.Process(*property);
  return true;
}

void CompositeValueHolder::ForEach(ItemProcessor<Construction::Property>& processor) {
  for (uint32_t i = 0; i < properties_.size(); ++i) {
    if (processor.Process(*properties_[i])) return;
  }
}

bool CompositeValueHolder::Find(const NameRef& name, ItemProcessor<Construction::Property>& processor) {
  Construction::Property* property = Lookup(name);
  if (property == nullptr) return false;
  processor.Process(*property);
  return true;
}

void CompositeValueHolder::Set(std::unique_ptr<Construction::Property> property) {
  if (property == nullptr) Util::ThrowNullUnit();
  const uint32_t n = properties_.size();
  if (n == 0 || CompareNames(properties_[n - 1]->GetName(), property->GetName()) < 0) {
    properties_.PushBack(property);  // names in order: no search
    return;
  }
  uint32_t pos = LowerBound(property->GetName());
  if (pos < properties_.size() && CompareNames(properties_[pos]->GetName(), property->GetName()) == 0) {
    properties_.Replace(pos, property);
  } else {
    properties_.Insert(pos, property);
  }
}

void CompositeValueHolder::SetSorted(std::vector<std::unique_ptr<Construction::Property>>& properties) {
  if (properties.empty()) return;
  const uint32_t n = properties_.size();
  const size_t m = properties.size();
  OwnedVector<Construction::Property> merged;
  merged.Reserve(static_cast<uint32_t>(n + m));  // the only step that can fail
  uint32_t i = 0;
  size_t j = 0;
  while (i < n || j < m) {
    const int c = i == n ? 1 : j == m ? -1 : CompareNames(properties_[i]->GetName(), properties[j]->GetName());
    if (c <= 0) {
      std::unique_ptr<Construction::Property> kept(properties_.Take(i++));
      if (c < 0) merged.PushBack(kept);  // a replaced property is destroyed here
    }
    if (c >= 0) merged.PushBack(properties[j++]);
  }
  properties_.Swap(merged);
  properties.clear();
}

void CompositeValueHolder::Remove(const NameRef& name) {
  uint32_t pos = LowerBound(name);
  if (pos < properties_.size() && CompareNames(properties_[pos]->GetName(), name) == 0) properties_.Erase(pos);
}

}  // namespace Por

namespace Por {
// Units sit on every hot path: a scalar unit is two vtable words, the value and the one-word trait
// set; a trait or property a vtable word, a 16-byte name and the unit pointer.
static_assert(sizeof(Object<ScalarValueHolder<uint32_t>>) <= 40, "scalar units stay small");
static_assert(sizeof(Object<CompositeValueHolder>) <= 40, "composite units stay small");
static_assert(sizeof(PropertyHolder) <= 32 && sizeof(TraitHolder) <= 32, "parts stay small");
}  // namespace Por
