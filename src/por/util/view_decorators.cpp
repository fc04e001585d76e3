#include "por/util/view_decorators.h"

#include "por/in_memory_unit.h"
#include "por/util/unit_compare.h"
#include "por/visitors.h"

namespace Por {
namespace {

const View::Unit& SharedNil() {
  static const Object<NilValueHolder>* const nil = new Object<NilValueHolder>();  // never destroyed
  return *nil;
}

// Hands on the traits whose name differs from (exclude) or equals (not exclude) one name.
class FilteringTraitProcessor final : public ItemProcessor<const View::Trait> {
 public:
  FilteringTraitProcessor(ItemProcessor<const View::Trait>& client, const NameRef& name, bool exclude)
      : client_(client), name_(name), exclude_(exclude) {}
  bool Process(const View::Trait& trait) override {
    if ((trait.GetName() == name_) == exclude_) return false;
    return client_.Process(trait);
  }

 private:
  ItemProcessor<const View::Trait>& client_;
  const NameRef& name_;
  bool exclude_;
};

// Merges one extra trait into a sorted enumeration, before the first trait that sorts after it.
class AddingTraitProcessor final : public ItemProcessor<const View::Trait> {
 public:
  AddingTraitProcessor(ItemProcessor<const View::Trait>& client, const View::Trait& extra)
      : client_(client), extra_(extra) {}

  bool Process(const View::Trait& trait) override {
    if (!inserted_) {
      int names = NameRef::Compare(extra_.GetName(), trait.GetName());
      int order = names != 0 ? names : Util::CompareUnits(extra_.GetValue(), trait.GetValue());
      if (order < 0) {
        inserted_ = true;
        if (client_.Process(extra_)) return true;
      } else if (order == 0) {
        inserted_ = true;  // the equal trait stands for the extra one
      }
    }
    if (client_.Process(trait)) {
      inserted_ = true;  // stopped: the extra trait must not follow
      return true;
    }
    return false;
  }

  bool Inserted() const { return inserted_; }

 private:
  ItemProcessor<const View::Trait>& client_;
  const View::Trait& extra_;
  bool inserted_ = false;
};

}  // namespace

NilTraitHolder::NilTraitHolder(const NameRef& name) : name_(name) {}

const View::Unit& NilTraitHolder::GetValue() const { return SharedNil(); }

namespace View {

void SieveTraits::ForEachNamed(const NameRef& name, ItemProcessor<const Trait>& processor) const {
  // Every trait offered has the asked name, so the sieve passes all or none of them.
  if ((name == name_) != exclude_) wrapped_.ForEachNamed(name, processor);
}

void SieveTraits::ForEach(ItemProcessor<const Trait>& processor) const {
  FilteringTraitProcessor filter(processor, name_, exclude_);
  wrapped_.ForEach(filter);
}

void ExpandingTraits::ForEach(ItemProcessor<const Trait>& processor) const {
  AddingTraitProcessor adder(processor, extra_);
  wrapped_.ForEach(adder);
  if (!adder.Inserted()) processor.Process(extra_);
}

void ExpandingTraits::ForEachNamed(const NameRef& name, ItemProcessor<const Trait>& processor) const {
  if (name != extra_.GetName()) {
    wrapped_.ForEachNamed(name, processor);
    return;
  }
  AddingTraitProcessor adder(processor, extra_);
  wrapped_.ForEachNamed(name, adder);
  if (!adder.Inserted()) processor.Process(extra_);
}

void ExpandingNilTraits::ForEachNamed(const NameRef& name, ItemProcessor<const Trait>& processor) const {
  ExpandingTraits(wrapped_, extra_).ForEachNamed(name, processor);
}

void ExpandingNilTraits::ForEach(ItemProcessor<const Trait>& processor) const {
  ExpandingTraits(wrapped_, extra_).ForEach(processor);
}

namespace {

// Shows the replacement property at its sorted place and hides a wrapped property of its name.
class ReplacingEnumerator final : public ItemProcessor<const Property> {
 public:
  ReplacingEnumerator(ItemProcessor<const Property>& client, const Property& replacement)
      : client_(client), replacement_(replacement) {}

  bool Process(const Property& property) override {
    if (emitted_) return client_.Process(property);
    int order = NameRef::Compare(replacement_.GetName(), property.GetName());
    emitted_ = order <= 0;
    if (order < 0) {
      if (client_.Process(replacement_)) return true;
      return client_.Process(property);
    }
    if (order == 0) return client_.Process(replacement_);
    return client_.Process(property);
  }

  bool Emitted() const { return emitted_; }

 private:
  ItemProcessor<const Property>& client_;
  const Property& replacement_;
  bool emitted_ = false;
};

// A stop from the client ends the wrapped enumeration, so "stopped" is tracked by the caller
// through the return value of ForEach's processor alone.
class StopTracker final : public ItemProcessor<const Property> {
 public:
  explicit StopTracker(ItemProcessor<const Property>& inner) : inner_(inner) {}
  bool Process(const Property& property) override { return stopped_ = inner_.Process(property); }
  bool Stopped() const { return stopped_; }

 private:
  ItemProcessor<const Property>& inner_;
  bool stopped_ = false;
};

class SkippingProcessor final : public ItemProcessor<const Property> {
 public:
  SkippingProcessor(ItemProcessor<const Property>& client, const NameRef& name) : client_(client), name_(name) {}
  bool Process(const Property& property) override {
    if (property.GetName() == name_) return false;
    return client_.Process(property);
  }

 private:
  ItemProcessor<const Property>& client_;
  const NameRef& name_;
};

class PropertyRemovingValue final : public CompositeValue {
 public:
  PropertyRemovingValue(const CompositeValue& wrapped, const NameRef& name) : wrapped_(wrapped), name_(name) {}
  void ForEach(ItemProcessor<const Property>& processor) const override {
    SkippingProcessor skipping(processor, name_);
    wrapped_.ForEach(skipping);
  }
  bool Find(const NameRef& name, ItemProcessor<const Property>& processor) const override {
    return name != name_ && wrapped_.Find(name, processor);
  }

 private:
  const CompositeValue& wrapped_;
  const NameRef& name_;
};

// Hands a composite value to the client through the replacing value; other types are a mismatch.
class ReplacingValueDecorator final : public CompositeVisitor {
 public:
  ReplacingValueDecorator(UnitReader& client, const NameRef& name, const Unit& replacement)
      : client_(client), name_(name), replacement_(replacement) {}
  void VisitComposite(const CompositeValue& value) override {
    PropertyReplacingCompositeValue decorated(value, name_, replacement_);
    client_.VisitComposite(decorated);
  }

 private:
  UnitReader& client_;
  const NameRef& name_;
  const Unit& replacement_;
};

// Hands a composite value to the client without one property; other values pass unchanged.
class RemovingReader final : public ForwardingVisitor {
 public:
  RemovingReader(UnitReader& client, const NameRef& name) : ForwardingVisitor(client), name_(name) {}
  void VisitComposite(const CompositeValue& value) override {
    PropertyRemovingValue decorated(value, name_);
    client_.VisitComposite(decorated);
  }
 private:
  const NameRef& name_;
};

}  // namespace

void PropertyReplacingCompositeValue::ForEach(ItemProcessor<const Property>& processor) const {
  StopTracker tracker(processor);
  ReplacingEnumerator enumerator(tracker, property_);
  wrapped_.ForEach(enumerator);
  if (!enumerator.Emitted() && !tracker.Stopped()) processor.Process(property_);
}

bool PropertyReplacingCompositeValue::Find(const NameRef& name, ItemProcessor<const Property>& processor) const {
  if (name != property_.GetName()) return wrapped_.Find(name, processor);
  processor.Process(property_);
  return true;
}

void PropertyReplacingUnitDecorator::Accept(UnitReader& reader) const {
  ReplacingValueDecorator decorator(reader, name_, replacement_);
  wrapped_.Accept(decorator);
}

void PropertyRemovingUnitDecorator::Accept(UnitReader& reader) const {
  RemovingReader removing(reader, name_);
  wrapped_.Accept(removing);
}

}  // namespace View
}  // namespace Por
