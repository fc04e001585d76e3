// View decorators: read-only units (or trait sets, composite values, properties) that wrap another
// unit and change what a reader sees of it, without copying and without touching the wrapped unit.
//
// A decorator never owns what it wraps: the caller keeps the wrapped unit alive and unchanged for
// the decorator's lifetime. Enumerations build their helpers on the stack, so a decorator can be
// read any number of times and always shows the wrapped unit's current state.
#ifndef VELRUN_POR_UTIL_VIEW_DECORATORS_H_
#define VELRUN_POR_UTIL_VIEW_DECORATORS_H_

#include "por/view.h"

namespace Por {

// A trait of a name whose value is a Nil unit without traits (the marker traits). The Nil unit is
// one shared immutable unit, so making a holder allocates nothing.
class NilTraitHolder final : public View::Trait {
 public:
  explicit NilTraitHolder(const NameRef& name);
  const NameRef& GetName() const override { return name_; }
  const View::Unit& GetValue() const override;

 private:
  NameRef name_;
};

namespace View {

// Forwards Accept and GetTraits to the wrapped unit.
class DelegatingUnit : public Unit {
 public:
  explicit DelegatingUnit(const Unit& wrapped) : wrapped_(wrapped) {}
  void Accept(UnitReader& reader) const override { wrapped_.Accept(reader); }
  const Traits& GetTraits() const override { return wrapped_.GetTraits(); }

 protected:
  const Unit& wrapped_;
};

// Shows only the traits whose name differs from `name` (exclude) or equals it (not exclude), in the
// wrapped order.
class SieveTraits : public Traits {
 public:
  SieveTraits(const Traits& wrapped, const NameRef& name, bool exclude)
      : wrapped_(wrapped), name_(name), exclude_(exclude) {}
  SieveTraits(const SieveTraits& other) : Traits(), wrapped_(other.wrapped_), name_(other.name_), exclude_(other.exclude_) {}
  void ForEachNamed(const NameRef& name, ItemProcessor<const Trait>& processor) const override;
  void ForEach(ItemProcessor<const Trait>& processor) const override;

 private:
  const Traits& wrapped_;
  NameRef name_;
  bool exclude_;
};

class ExcludingTraits : public SieveTraits {
 public:
  ExcludingTraits(const Traits& wrapped, const NameRef& name) : SieveTraits(wrapped, name, true) {}
};

// The wrapped unit with its traits sieved. Copyable: a copy refers to the same wrapped unit.
class SieveTraitsUnit : public DelegatingUnit {
 public:
  SieveTraitsUnit(const Unit& wrapped, const NameRef& name, bool exclude)
      : DelegatingUnit(wrapped), traits_(wrapped.GetTraits(), name, exclude) {}
  SieveTraitsUnit(const SieveTraitsUnit& other) : DelegatingUnit(other.wrapped_), traits_(other.traits_) {}
  const Traits& GetTraits() const override { return traits_; }

 private:
  SieveTraits traits_;
};

// The wrapped unit without any trait of one name.
class ExcludeTraitUnit : public SieveTraitsUnit {
 public:
  ExcludeTraitUnit(const Unit& wrapped, const NameRef& name) : SieveTraitsUnit(wrapped, name, true) {}
  ExcludeTraitUnit(const ExcludeTraitUnit& other) = default;
};

// The wrapped traits with one extra trait merged in at its sorted place (name, then value by
// CompareUnits); a wrapped trait that compares equal to the extra one stands for it.
class ExpandingTraits : public Traits {
 public:
  ExpandingTraits(const Traits& wrapped, const Trait& extra) : wrapped_(wrapped), extra_(extra) {}
  void ForEachNamed(const NameRef& name, ItemProcessor<const Trait>& processor) const override;
  void ForEach(ItemProcessor<const Trait>& processor) const override;

 private:
  const Traits& wrapped_;
  const Trait& extra_;
};

// The wrapped traits plus a Nil-valued trait of one name.
class ExpandingNilTraits : public Traits {
 public:
  ExpandingNilTraits(const Traits& wrapped, const NameRef& name) : wrapped_(wrapped), extra_(name) {}
  void ForEachNamed(const NameRef& name, ItemProcessor<const Trait>& processor) const override;
  void ForEach(ItemProcessor<const Trait>& processor) const override;

 private:
  const Traits& wrapped_;
  NilTraitHolder extra_;
};

// The wrapped traits without those named `removed`, plus one Nil-valued trait `added`.
class ReplacingTraits : public Traits {
 public:
  ReplacingTraits(const Traits& wrapped, const NameRef& removed, const NameRef& added)
      : excluding_(wrapped, removed), expanding_(excluding_, added) {}
  void ForEachNamed(const NameRef& name, ItemProcessor<const Trait>& processor) const override {
    expanding_.ForEachNamed(name, processor);
  }
  void ForEach(ItemProcessor<const Trait>& processor) const override { expanding_.ForEach(processor); }

 private:
  ExcludingTraits excluding_;
  ExpandingNilTraits expanding_;
};

// The wrapped unit with one more Nil-valued trait (shown once if an equal one is there already).
class AddNilTraitUnit : public Unit {
 public:
  AddNilTraitUnit(const Unit& wrapped, const NameRef& name) : wrapped_(wrapped), traits_(wrapped.GetTraits(), name) {}
  void Accept(UnitReader& reader) const override { wrapped_.Accept(reader); }
  const Traits& GetTraits() const override { return traits_; }

 private:
  const Unit& wrapped_;
  ExpandingNilTraits traits_;
};

// The wrapped unit whose traits named `removed` are replaced by one Nil-valued trait `added`.
class ReplaceTraitUnit : public Unit {
 public:
  ReplaceTraitUnit(const Unit& wrapped, const NameRef& removed, const NameRef& added)
      : wrapped_(wrapped), traits_(wrapped.GetTraits(), removed, added) {}
  void Accept(UnitReader& reader) const override { wrapped_.Accept(reader); }
  const Traits& GetTraits() const override { return traits_; }

 private:
  const Unit& wrapped_;
  ReplacingTraits traits_;
};

// A property over a borrowed unit.
class WeakProperty : public Property {
 public:
  WeakProperty(const NameRef& name, const Unit& unit) : name_(name), unit_(unit) {}
  const NameRef& GetName() const override { return name_; }
  const Unit& GetUnit() const override { return unit_; }

 private:
  NameRef name_;
  const Unit& unit_;
};

// The wrapped composite value with exactly one property `name`, whose unit is the replacement, at
// its sorted place, whether or not the wrapped value has such a property.
class PropertyReplacingCompositeValue : public CompositeValue {
 public:
  PropertyReplacingCompositeValue(const CompositeValue& wrapped, const NameRef& name, const Unit& replacement)
      : wrapped_(wrapped), property_(name, replacement) {}
  void ForEach(ItemProcessor<const Property>& processor) const override;
  bool Find(const NameRef& name, ItemProcessor<const Property>& processor) const override;

 private:
  const CompositeValue& wrapped_;
  WeakProperty property_;
};

// A composite unit with one property replaced (or added). Accept on a unit that is not a composite
// throws Common::Error 0xFA000A ('composite' expected); the traits are the wrapped unit's.
class PropertyReplacingUnitDecorator : public Unit {
 public:
  PropertyReplacingUnitDecorator(const Unit& wrapped, const NameRef& name, const Unit& replacement)
      : wrapped_(wrapped), name_(name), replacement_(replacement) {}
  void Accept(UnitReader& reader) const override;
  const Traits& GetTraits() const override { return wrapped_.GetTraits(); }

 private:
  const Unit& wrapped_;
  NameRef name_;
  const Unit& replacement_;
};

// A unit whose top-level composite value hides one property; any other value is shown unchanged.
class PropertyRemovingUnitDecorator : public Unit {
 public:
  PropertyRemovingUnitDecorator(const Unit& wrapped, const NameRef& name) : wrapped_(wrapped), name_(name) {}
  void Accept(UnitReader& reader) const override;
  const Traits& GetTraits() const override { return wrapped_.GetTraits(); }

 private:
  const Unit& wrapped_;
  NameRef name_;
};

}  // namespace View
}  // namespace Por

#endif  // VELRUN_POR_UTIL_VIEW_DECORATORS_H_
