#include "por/object_properties.h"

#include "por/util/copy_unit.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/value_access.h"
#include "por/util/view_decorators.h"

namespace Por {
namespace Modification {
namespace {

const NameRef kIsEmpty("IsEmpty");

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

}  // namespace Modification
}  // namespace Por
