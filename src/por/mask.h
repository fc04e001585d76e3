// Masks: a mask unit names the parts of another unit a reader may see.
//
// Rule, at every level: a composite mask over a composite unit shows only the properties the mask
// also names, each masked again by the mask's property; in every other case the unit is shown whole
// from there down. The unit's traits are always shown; the mask's own traits have no effect.
#ifndef VELRUN_POR_MASK_H_
#define VELRUN_POR_MASK_H_

#include <memory>

#include "por/unit_factory.h"

namespace Por {

class Mask : public Common::NonCopyable {
 public:
  // A new unit made from `unit`, which is only read: it is never copied whole first.
  virtual std::unique_ptr<Construction::Unit> ApplyTo(const View::Unit& unit) = 0;
  // The same for a unit handed over, which is destroyed before the call returns.
  std::unique_ptr<Construction::Unit> Apply(std::unique_ptr<Construction::Unit> unit);
};

// Keeps the parts the mask names: the result is a deep copy of a MaskingUnit.
class PositiveMask : public Mask {
 public:
  // An empty mask pointer throws Common::Error 0xAC0003 "Pointer is null.".
  PositiveMask(std::shared_ptr<const View::Unit> mask, Construction::UnitFactory& factory);
  std::unique_ptr<Construction::Unit> ApplyTo(const View::Unit& unit) override;

 protected:
  Construction::UnitFactory& GetFactory() const { return factory_; }

 private:
  std::shared_ptr<const View::Unit> mask_;
  Construction::UnitFactory& factory_;
};

namespace View {

// A read-only view of `source` through `mask`, copying nothing. Both must outlive the view; the
// properties it lends exist only during the processor call.
class MaskingUnit final : public Unit {
 public:
  MaskingUnit(const Unit& source, const Unit& mask) : source_(source), mask_(mask) {}
  void Accept(UnitReader& reader) const override;
  const Traits& GetTraits() const override { return source_.GetTraits(); }

 private:
  const Unit& source_;
  const Unit& mask_;
};

}  // namespace View
}  // namespace Por

#endif  // VELRUN_POR_MASK_H_
