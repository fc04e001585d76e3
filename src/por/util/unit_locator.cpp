#include "por/util/unit_locator.h"

#include "por/module_error.h"
#include "por/util/arrays.h"
#include "por/util/unit_compare.h"

namespace Por {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("por/util/unit_locator.cpp");

}  // namespace

namespace View {

UnitLocator UnitLocator::Child(const NameRef& name) const {
  if (unit_ == nullptr) return *this;
  const Unit* child = Util::FindMapElement(unit_, name);
  if (child == nullptr) return UnitLocator(name);
  return UnitLocator(*child, *this);
}

void UnitLocator::Check() const {
  if (unit_ == nullptr) {
    ThrowModuleError(VELRUN_TAG(1), ErrorCode::kElementNotFound, Common::Msg::PorElementNotFound,
                     missing_.ToWString());
  }
}

bool UnitLocator::Equals(const UnitLocator& other) const {
  if (IsFound() != other.IsFound()) return false;
  return !IsFound() || Util::UnitsEqual(*unit_, *other.unit_);
}

}  // namespace View

namespace Util {

UnitPointer UnitPointer::FindChild(const NameRef& name) const {
  return UnitPointer(FindConstructionMapElement(unit_, name));
}

void UnitPointer::Check() const {
  if (unit_ == nullptr) {
    ThrowModuleError(VELRUN_TAG(2), ErrorCode::kArrayElementNotFound, Common::Msg::PorArrayElementNotFound);
  }
}

}  // namespace Util
}  // namespace Por
