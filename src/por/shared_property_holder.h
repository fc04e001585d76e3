// Por::SharedPropertyHolder: a property of an in-memory composite whose unit belongs to another tree.
#ifndef VELRUN_POR_SHARED_PROPERTY_HOLDER_H_
#define VELRUN_POR_SHARED_PROPERTY_HOLDER_H_

#include <memory>
#include <utility>

#include "por/construction.h"
#include "por/unit_arena.h"

namespace Por {

// The unit is kept alive by `owner`: how the versions of one object share the property values a
// change left alone (see ShareUnchangedProperties). A tree holding one is read only: the unit is
// shared, and nothing may change it through here.
class SharedPropertyHolder final : public Construction::Property, public NodeBlock {
 public:
  SharedPropertyHolder(const NameRef& name, std::shared_ptr<const void> owner, const Construction::Unit& unit)
      : name_(name), owner_(std::move(owner)), unit_(unit) {}
  const NameRef& GetName() const override { return name_; }
  const View::Unit& GetUnit() const override { return unit_; }
  // Reached by readers through the part vectors' non-const pointers; never used to change the unit.
  Construction::Unit& GetUnit() override { return const_cast<Construction::Unit&>(unit_); }
  const std::shared_ptr<const void>& Owner() const { return owner_; }
  const Construction::Unit& Shared() const { return unit_; }

 private:
  NameRef name_;
  std::shared_ptr<const void> owner_;
  const Construction::Unit& unit_;
};

}  // namespace Por

#endif  // VELRUN_POR_SHARED_PROPERTY_HOLDER_H_
