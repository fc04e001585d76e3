#include "por/util/unit_walker.h"

namespace Por {
namespace Util {
namespace {

// Receives the typed value of one unit and turns it into events; walks members when recursive.
class HierarchyWalker final : public View::UnitReader,
                              public ItemProcessor<const View::Unit>,
                              public ItemProcessor<const View::Property>,
                              public ItemProcessor<const View::Trait> {
 public:
  HierarchyWalker(TraitValueGuide& guide, UnitWalker& walker, bool recursive)
      : guide_(guide), walker_(walker), recursive_(recursive) {}

  void VisitComposite(const View::CompositeValue& value) override {
    walker_.OnComposite();
    if (recursive_) value.ForEach(static_cast<ItemProcessor<const View::Property>&>(*this));
  }
  void VisitArray(const View::ArrayValue& value) override {
    walker_.OnArray();
    if (recursive_) value.ForEach(static_cast<ItemProcessor<const View::Unit>&>(*this));
  }
  void VisitError(const View::ComplexValue<Common::Error>& value) override { walker_.OnError(value.Get()); }
  void VisitString(const View::ComplexValue<Common::WString>& value) override { walker_.OnString(value.Get()); }
  void VisitGuid(const View::ComplexValue<Common::Guid>& value) override { walker_.OnGuid(value.Get()); }
  void VisitBlob(const View::ComplexValue<Blob>& value) override { walker_.OnBlob(value.Get()); }
  void VisitDouble(const View::ScalarValue<double>& value) override { walker_.OnDouble(value.Get()); }
  void VisitSQWord(const View::ScalarValue<int64_t>& value) override { walker_.OnSQWord(value.Get()); }
  void VisitQWord(const View::ScalarValue<uint64_t>& value) override { walker_.OnQWord(value.Get()); }
  void VisitSDWord(const View::ScalarValue<int32_t>& value) override { walker_.OnSDWord(value.Get()); }
  void VisitDWord(const View::ScalarValue<uint32_t>& value) override { walker_.OnDWord(value.Get()); }
  void VisitSWord(const View::ScalarValue<int16_t>& value) override { walker_.OnSWord(value.Get()); }
  void VisitWord(const View::ScalarValue<uint16_t>& value) override { walker_.OnWord(value.Get()); }
  void VisitSByte(const View::ScalarValue<int8_t>& value) override { walker_.OnSByte(value.Get()); }
  void VisitByte(const View::ScalarValue<uint8_t>& value) override { walker_.OnByte(value.Get()); }
  void VisitBoolean(const View::ScalarValue<bool>& value) override { walker_.OnBoolean(value.Get()); }
  void VisitNil(const View::NilValue&) override { walker_.OnNil(); }

  bool Process(const View::Unit& element) override {
    walker_.BeginUnit();
    WalkContent(element, guide_, walker_);
    walker_.EndUnit();
    return false;
  }
  bool Process(const View::Property& property) override {
    walker_.OnProperty(property.GetName());
    return Process(property.GetUnit());
  }
  bool Process(const View::Trait& trait) override {
    walker_.OnTrait(trait.GetName());
    return Process(trait.GetValue());
  }

 private:
  TraitValueGuide& guide_;
  UnitWalker& walker_;
  bool recursive_;
};

class HierarchyWalkerCrossroad final : public TraitValueCrossroad {
 public:
  HierarchyWalkerCrossroad(TraitValueGuide& guide, UnitWalker& walker, const View::Unit& unit)
      : guide_(guide), walker_(walker), unit_(unit) {}
  void WalkValue(bool recursive) override {
    HierarchyWalker hierarchy(guide_, walker_, recursive);
    unit_.Accept(hierarchy);
  }
  void WalkTraits() override {
    HierarchyWalker hierarchy(guide_, walker_, true);
    unit_.GetTraits().ForEach(static_cast<ItemProcessor<const View::Trait>&>(hierarchy));
  }

 private:
  TraitValueGuide& guide_;
  UnitWalker& walker_;
  const View::Unit& unit_;
};

}  // namespace

void WalkValueFirstGuide::Guide(TraitValueCrossroad& crossroad) {
  crossroad.WalkValue(true);
  crossroad.WalkTraits();
}

void WalkNotRecursiveWithTraitsGuide::Guide(TraitValueCrossroad& crossroad) {
  if (!first_) {
    inner_.Guide(crossroad);
    return;
  }
  first_ = false;
  crossroad.WalkValue(false);
  crossroad.WalkTraits();
}

void WalkContent(const View::Unit& unit, TraitValueGuide& guide, UnitWalker& walker) {
  HierarchyWalkerCrossroad crossroad(guide, walker, unit);
  guide.Guide(crossroad);
}

void Walk(const View::Unit& unit, TraitValueGuide& guide, UnitWalker& walker) {
  walker.BeginUnit();
  WalkContent(unit, guide, walker);
  walker.EndUnit();
}

}  // namespace Util
}  // namespace Por
