#include "por/object_properties.h"

#include "por/unit_value.h"
#include "por/util/copy_unit.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/value_access.h"
#include "por/util/view_decorators.h"
#include "por/visitors.h"
#include "por/value_type_index.h"

namespace Por {
namespace Util {

Common::Guid GetGuidProperty(const View::Unit& composite, const NameRef& name, const Common::Guid& fallback,
                             ErrorHandler& handler) {
  const View::Property* property = FindProperty(composite, name);
  if (property == nullptr) {
    handler.MissingField(name);
    return fallback;
  }
  const View::Unit& value = property->GetUnit();
  const int type = GetValueTypeIndex(value);
  if (type != Type::kGuid) {
    handler.TypeMismatch(name, Type::kGuid, type);
    return fallback;
  }
  return GetUnitValue<Common::Guid>(value);
}

std::shared_ptr<const View::Unit> GetUnitPropertyCopy(const View::Unit& composite, const NameRef& name,
                                                      ErrorHandler& handler, Construction::UnitFactory& factory) {
  const View::Property* property = FindProperty(composite, name);
  if (property == nullptr) {
    handler.MissingField(name);
    return nullptr;
  }
  try {
    return std::shared_ptr<const View::Unit>(CopyUnit(property->GetUnit(), factory));
  } catch (const Common::Error& error) {
    handler.InvalidValue(name, error);
    return nullptr;
  }
}

}  // namespace Util

namespace Modification {
namespace {

const NameRef kIsEmpty("IsEmpty");

// Writes a GUID into a Guid unit in place; a unit of another type throws 0xFA000A.
class GuidWriter final : public Construction::TypeMismatchThrowingVisitor {
 public:
  explicit GuidWriter(const Common::Guid& value) : TypeMismatchThrowingVisitor(Type::kGuid), value_(value) {}
  void VisitGuid(Construction::ComplexValue<Common::Guid>& value) override { value.Set(value_); }

 private:
  const Common::Guid& value_;
};

}  // namespace

void SetPropertySievingIsEmpty(const View::Unit* value, Construction::Unit& composite, const NameRef& name,
                               Construction::UnitFactory& factory) {
  std::unique_ptr<Construction::Unit> assigned =
      value != nullptr ? Util::CopyUnit(View::ExcludeTraitUnit(*value, kIsEmpty), factory) : factory.CreateComposite();
  if (const Construction::Property* old = Util::FindConstructionProperty(composite, name)) {
    Util::ApplySourceTraits(View::ExcludeTraitUnit(old->GetUnit(), kIsEmpty), *assigned, factory);
  }
  Util::SetProperty(Util::GetConstructionCompositeValue(composite), name, std::move(assigned), factory);
}

void SetGuidProperty(const Common::Guid& value, Construction::Unit& composite, const NameRef& name,
                     Construction::UnitFactory& factory) {
  Util::SetProperty(Util::GetConstructionCompositeValue(composite), name, factory.CreateGuid(value), factory);
}

void WriteGuidProperty(const Common::Guid& value, Construction::Unit& composite, const NameRef& name,
                       Construction::UnitFactory& factory) {
  if (Construction::Property* property = Util::FindConstructionProperty(composite, name)) {
    GuidWriter writer(value);
    property->GetUnit().Accept(writer);
  } else {
    SetGuidProperty(value, composite, name, factory);
  }
}

}  // namespace Modification
}  // namespace Por
