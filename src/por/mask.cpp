#include "por/mask.h"

#include "por/module_error.h"
#include "por/util/copy_unit.h"
#include "por/util/value_access.h"
#include "por/visitors.h"

namespace Por {
namespace View {
namespace {

class MaskedProperty final : public Property {
 public:
  MaskedProperty(const Property& source, const Unit& mask) : source_(source), unit_(source.GetUnit(), mask) {}
  const NameRef& GetName() const override { return source_.GetName(); }
  const Unit& GetUnit() const override { return unit_; }

 private:
  const Property& source_;
  MaskingUnit unit_;
};

// The source's properties that the mask names, in the mask's (name) order.
class MaskedCompositeValue final : public CompositeValue {
 public:
  MaskedCompositeValue(const CompositeValue& source, const CompositeValue& mask) : source_(source), mask_(mask) {}

  void ForEach(ItemProcessor<const Property>& processor) const override {
    bool stop = false;
    auto each = MakeProcessor<const Property>([&](const Property& mask_property) {
      Offer(mask_property, processor, stop);
      return stop;
    });
    mask_.ForEach(each);
  }

  bool Find(const NameRef& name, ItemProcessor<const Property>& processor) const override {
    bool found = false;
    auto lookup = MakeProcessor<const Property>([&](const Property& mask_property) {
      bool stop = false;
      found = Offer(mask_property, processor, stop);
      return true;
    });
    mask_.Find(name, lookup);
    return found;
  }

 private:
  // Offers the source property of the mask property's name, masked; false when the source lacks it.
  bool Offer(const Property& mask_property, ItemProcessor<const Property>& processor, bool& stop) const {
    auto masked = MakeProcessor<const Property>([&](const Property& source_property) {
      MaskedProperty property(source_property, mask_property.GetUnit());
      stop = processor.Process(property);
      return true;
    });
    return source_.Find(mask_property.GetName(), masked);
  }

  const CompositeValue& source_;
  const CompositeValue& mask_;
};

// Visits the source for a composite mask: a composite source reaches the client masked, any other
// value unchanged.
class OriginalReader final : public View::ForwardingVisitor {
 public:
  OriginalReader(UnitReader& client, const CompositeValue& mask) : ForwardingVisitor(client), mask_(mask) {}
  void VisitComposite(const CompositeValue& source) override {
    MaskedCompositeValue masked(source, mask_);
    client_.VisitComposite(masked);
  }
 private:
  const CompositeValue& mask_;
};

}  // namespace

// The mask is visited first; a composite mask goes on with the source, anything else shows the
// source unchanged. Values exist only during this call, so views of views work.
void MaskingUnit::Accept(UnitReader& reader) const {
  bool composite_mask = Util::WithComposite(mask_, [&](const CompositeValue& mask) {
    OriginalReader original(reader, mask);
    source_.Accept(original);
  });
  if (!composite_mask) source_.Accept(reader);
}

}  // namespace View

namespace {
constexpr uint32_t kFileTag = Common::FileTag("por/mask.cpp");
constexpr uint32_t kPointerIsNull = 0xAC0003;
}  // namespace

PositiveMask::PositiveMask(std::shared_ptr<const View::Unit> mask, Construction::UnitFactory& factory)
    : mask_(std::move(mask)), factory_(factory) {
  if (mask_ == nullptr) throw MakeError(VELRUN_TAG(1), kPointerIsNull, Common::Msg::PointerIsNull);
}

std::unique_ptr<Construction::Unit> Mask::Apply(std::unique_ptr<Construction::Unit> unit) {
  if (unit == nullptr) Util::ThrowNullUnit();
  return ApplyTo(*unit);
}

std::unique_ptr<Construction::Unit> PositiveMask::ApplyTo(const View::Unit& unit) {
  View::MaskingUnit view(unit, *mask_);
  return Util::CopyUnit(view, factory_);
}

}  // namespace Por
